# Renders the manual page as man does, at every width from 80 to 200 columns, and fails on any
# warning (wide tables, table blocks across a page end, bad requests).
# cmake -DKIV_MANPAGE=doc/kiv.1 [-DKIV_SECTIONS=A;B] -P check-manpage.cmake; exits 77 (skipped)
# without man. The sections default to those of kiv's page.
cmake_minimum_required(VERSION 3.25)
find_program(MAN man)
if(NOT MAN)
    message(STATUS "man is not installed: skipped")
    cmake_language(EXIT 77)
endif()
set(ENV{LC_ALL} C.UTF-8)
# Every terminal width from 80 to 200: where a table falls against the page ends depends on it.
foreach(width RANGE 200 80 -1)
    set(ENV{MANWIDTH} ${width})
    execute_process(COMMAND ${MAN} --warnings -l ${KIV_MANPAGE}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "MANWIDTH=${width} man -l ${KIV_MANPAGE} (status ${rc}):\n${warnings}")
    endif()
endforeach()
if(NOT DEFINED KIV_SECTIONS)
    set(KIV_SECTIONS "SYNOPSIS" "OPTIONS" "KEY BINDINGS" "MOUSE BINDINGS" "LAYOUTS" "WINDOW RULES"
        "PROGRAMS" "OUTPUT" "EXIT STATUS")
endif()
foreach(section IN LISTS KIV_SECTIONS)
    string(FIND "${page}" "\n${section}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the rendered page has no section ${section}")
    endif()
endforeach()
