# Writes the linker's dynamic list of what the launcher exports: every symbol the update I/O module
# defines, so that where the launcher has the same one (its log, progress scope...), the module binds
# to the launcher's. The launcher's forwarding definitions are hidden and stay out whatever the list says.
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${MODULE}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-Za-z]" entries "${symbols}")
set(list "{\n")
foreach(entry ${entries})
    string(REGEX REPLACE "^\n?([^ ]+) .*$" "\\1" name "${entry}")
    string(APPEND list "  \"${name}\";\n")
endforeach()
string(APPEND list "};\n")
file(WRITE ${OUTPUT}.new "${list}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
