# One libFuzzer target built with clang and run for a short fixed time as a test (test builds
# only). clang 14's library support lacks std::expected, so a small stand-in comes first on the
# include path.
#   vantory_add_fuzzer(<target> TEST <name> MAX_LEN <bytes> SOURCES <files...>
#                      [HEADERS <files...>] [LIBS <-lname...>] [DEFINES <-DNAME...>] [COMMENT <text>])
# Seeds come from fuzz/seeds beside the calling CMakeLists; the corpus grows in its build folder.
find_program(VANTORY_CLANGXX NAMES clang++-14 clang++ REQUIRED)
set(VANTORY_FUZZ_COMPAT ${PROJECT_SOURCE_DIR}/tests/support/fuzz-compat)

function(vantory_add_fuzzer target)
  if(NOT VANTORY_TESTING)
    return()
  endif()
  cmake_parse_arguments(F "" "TEST;MAX_LEN;COMMENT" "SOURCES;HEADERS;LIBS;DEFINES" ${ARGN})
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(
    OUTPUT ${binary}
    COMMAND ${VANTORY_CLANGXX} -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -fno-omit-frame-pointer ${F_DEFINES}
            -isystem ${VANTORY_FUZZ_COMPAT} -I${PROJECT_SOURCE_DIR}
            ${F_SOURCES} ${F_LIBS} -o ${binary}
    DEPENDS ${F_SOURCES} ${F_HEADERS} ${VANTORY_FUZZ_COMPAT}/expected
    COMMENT "${F_COMMENT}"
    VERBATIM)
  add_custom_target(${target}_build ALL DEPENDS ${binary})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${target}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${F_TEST}
    COMMAND ${binary} -max_total_time=20 -max_len=${F_MAX_LEN} -rss_limit_mb=2048 -print_final_stats=1
            ${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/seeds)
  set_tests_properties(${F_TEST} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
