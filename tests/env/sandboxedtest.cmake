# Installation paths are derived from where the executable lives, so each of these tests runs from a
# folder of its own (<name>/bin) and keeps its USER and plug-in folders beside it.
function(vantrel_sandboxed_test name)
    vantrel_test(${name} ${ARGN})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}/bin)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/env)
endfunction()
