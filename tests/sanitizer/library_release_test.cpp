// A sanitized program that exports its symbols, as the window program does, and loads a library
// built without RTTI: the library's shared_ptr releases must run through and not stop the
// program on UBSan's vptr check.
#include <memory>

#include <gtest/gtest.h>

extern "C" int no_rtti_library_release();

namespace {

struct Ours {
  int value = 2;
};

TEST(SanitizedProgram, ALibraryWithoutRttiReleasesItsSharedPointers) {
  // Our own release path, with a weak owner left, so that its out-of-line part is in this program.
  auto ours = std::make_shared<Ours>();
  std::weak_ptr<Ours> watcher = ours;
  ours.reset();
  EXPECT_TRUE(watcher.expired());
  EXPECT_EQ(no_rtti_library_release(), 0);
}

}  // namespace
