# The page's toolchain: the project's own Node.js in .toolchain/node when scripts/install-deps
# put one there (the machine's was too old), otherwise the machine's. npm and the programs it
# runs start `node` through PATH, so every npm command runs with that folder first on PATH.
# VANTORY_NPM is a command (a list) to put before npm's arguments; VANTORY_NODE the node program.
set(VANTORY_NODE_MIN_VERSION 20.19)
set(VANTORY_TOOLCHAIN_BIN "${PROJECT_SOURCE_DIR}/.toolchain/node/bin")
if(EXISTS "${VANTORY_TOOLCHAIN_BIN}/node" AND EXISTS "${VANTORY_TOOLCHAIN_BIN}/npm")
  set(VANTORY_NODE "${VANTORY_TOOLCHAIN_BIN}/node")
  set(VANTORY_NPM ${CMAKE_COMMAND} -E env --modify "PATH=path_list_prepend:${VANTORY_TOOLCHAIN_BIN}"
      "${VANTORY_TOOLCHAIN_BIN}/npm")
else()
  find_program(VANTORY_NODE node REQUIRED)
  find_program(VANTORY_NPM npm REQUIRED)
endif()
execute_process(COMMAND "${VANTORY_NODE}" --version OUTPUT_VARIABLE node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE TIMEOUT 30 RESULT_VARIABLE node_result)
string(REGEX REPLACE "^v" "" node_version "${node_version}")
if(NOT node_result EQUAL 0 OR node_version VERSION_LESS VANTORY_NODE_MIN_VERSION)
  message(FATAL_ERROR "Node.js ${node_version} (${VANTORY_NODE}) is too old to build the page: "
                      "Node.js ${VANTORY_NODE_MIN_VERSION} or newer is needed (scripts/install-deps installs one).")
endif()
