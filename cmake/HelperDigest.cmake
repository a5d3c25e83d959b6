# cmake -DPROGRAM=<built helper> -DOUTPUT=<source file> -P HelperDigest.cmake
# Writes the SHA-256 and size of the built helper program into a source file of the
# application, which installs the shipped helper only when root's copy has exactly this hash.
file(SHA256 "${PROGRAM}" digest)
file(SIZE "${PROGRAM}" size)
file(WRITE "${OUTPUT}.new"
  "// Generated at build time from the built helper program; do not edit.\n"
  "#include \"app/helper_install/shipped_helper.hpp\"\n"
  "\n"
  "namespace vantory::app::helper_install {\n"
  "const std::string_view kShippedHelperSha256 = \"${digest}\";\n"
  "const std::uint64_t kShippedHelperSize = ${size};\n"
  "}  // namespace vantory::app::helper_install\n")
# Unchanged bytes keep the old file, so the application is not rebuilt for nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
