#pragma once
// Every option the installed OpenVPN 2.6 knows, and what the root helper makes of it in a
// profile. The helper hands OpenVPN a profile that a desktop process chose, and OpenVPN runs as
// root, so the list is an allow-list: an option stands here as allowed only when all it can do
// is shape this one client tunnel (transport, crypto, timing, routes, the inline key and
// certificate blocks, <connection>); every other option stands here with the reason it is
// refused, and a name that is not here at all is refused as unknown. A test reads the machine's
// `openvpn --help` and fails on any option it lists that is not here, so a newer OpenVPN forces
// a decision.
#include <optional>
#include <span>
#include <string_view>

namespace vantory::daemon {

// What an option is, as far as the helper is concerned.
enum class OptionClass {
  Allowed,         // shapes this one client tunnel only
  RunsProgram,     // runs a program
  ScriptSecurity,  // lets OpenVPN run programs
  LoadsCode,       // loads a library or a provider
  TokenLibrary,    // works only with a PKCS#11 library loaded into OpenVPN
  Management,      // opens or answers to a management interface
  Detaches,        // leaves the helper's supervision
  Output,          // sends OpenVPN's messages somewhere other than the helper
  Directory,       // changes directory
  FileByPath,      // reads or writes a file named by path
  KeyFile,         // key or certificate material from a file (inline is fine)
  BlockOnly,       // accepted only as an inline block (<connection>)
  Device,          // creates, removes or opens devices by name
  Listens,         // makes OpenVPN a server that listens for connections
  ServerOnly,      // only a server uses it
  Terminal,        // asks for input on a terminal
  Identity,        // changes the user, group, priority or packet routing of OpenVPN
  PrintsText,      // prints text of the profile's choosing among OpenVPN's messages
  NotATunnel,      // makes OpenVPN do something else than run this tunnel
};

// How an option's arguments change its class (Plain: they never do).
enum class ArgumentRule {
  Plain,
  InlineOnly,    // key material: only the inline block passes
  NoneOrInline,  // as InlineOnly, and the single argument "none" names no file ("dh none")
  Credentials,   // inline block only: with a path it reads a file, bare it asks on a terminal
  PassPhrase,    // bare it asks on a terminal, with an argument it reads a file
  HttpProxy,     // a third argument is a file, "stdin" or a question on a terminal
  SocksProxy,    // a third argument is a file or "stdin"
  Protocol,      // its first argument must not be a server protocol
  RemoteProtocol,// its third argument must not be a server protocol
  Mode,          // only "p2p", the client's own mode
  AuthRetry,     // "interact" asks on a terminal
  Setenv,        // "setenv opt NAME ..." is NAME; any other variable only reaches scripts
};

struct OptionEntry {
  std::string_view name;
  OptionClass kind;
  ArgumentRule rule = ArgumentRule::Plain;
};

// The whole table, sorted by name.
std::span<const OptionEntry> openvpn_options();

// The entry of one option name (already without "--"), or nothing when the helper does not
// know it.
std::optional<OptionEntry> find_openvpn_option(std::string_view name);

// The end of a refusal sentence for a refused class, starting with "which".
std::string_view refusal_reason(OptionClass kind);

}  // namespace vantory::daemon
