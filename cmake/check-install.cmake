# Installs a build tree into a temporary DESTDIR and checks the layout a user's system expects.
# cmake -DKIV_BUILD_DIR=... -DKIV_SOURCE_DIR=... -P check-install.cmake
cmake_minimum_required(VERSION 3.25)
set(stage ${KIV_BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${stage})
set(ENV{DESTDIR} ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${KIV_BUILD_DIR} --prefix /usr
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()

set(root ${stage}/usr)
set(expected bin/kiv bin/kivc bin/qpick bin/qpick_run share/man/man1/kiv.1 share/man/man1/kivc.1
    share/man/man1/qpick.1 share/man/man1/qpick_run.1 share/xsessions/kiv.desktop
    share/doc/kiv/README)
foreach(f IN LISTS expected)
    if(NOT EXISTS ${root}/${f})
        message(FATAL_ERROR "not installed: /usr/${f}")
    endif()
endforeach()
foreach(prog kiv kivc qpick qpick_run)
    execute_process(COMMAND test -x ${root}/bin/${prog} RESULT_VARIABLE notexec)
    if(notexec)
        message(FATAL_ERROR "/usr/bin/${prog} is not executable")
    endif()
endforeach()

# Nothing else lands outside the prefix, and nothing but what is listed inside it.
file(GLOB_RECURSE installed RELATIVE ${root} ${root}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed files differ:\n  got      ${installed}\n  expected ${expected}")
endif()
file(GLOB outside RELATIVE ${stage} ${stage}/*)
if(NOT outside STREQUAL "usr")
    message(FATAL_ERROR "installed outside the prefix: ${outside}")
endif()

# A display manager reads these keys of the session entry.
file(STRINGS ${root}/share/xsessions/kiv.desktop entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=kiv" "Exec=kiv -w" "TryExec=kiv")
    if(NOT line IN_LIST entry)
        message(FATAL_ERROR "kiv.desktop lacks the line ${line}")
    endif()
endforeach()
file(REMOVE_RECURSE ${stage})
