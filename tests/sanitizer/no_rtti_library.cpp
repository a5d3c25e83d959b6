// Stands in for a library built without RTTI (WebKitGTK's JavaScriptCore): the control block
// it makes has a vtable with no type_info, and the library releases it through its own calls.
#include <memory>

namespace {
struct Shared : std::enable_shared_from_this<Shared> {
  int value = 1;
};
}  // namespace

extern "C" int no_rtti_library_release() {
  auto owner = std::make_shared<Shared>();
  std::weak_ptr<Shared> watcher = owner;
  owner.reset();  // the last owner: the control block's release path
  return watcher.expired() ? 0 : 1;
}
