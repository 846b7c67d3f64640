# Renders the manual page as man does and fails on any warning (wide tables, bad requests).
# cmake -DKIV_MANPAGE=doc/kiv.1 -P check-manpage.cmake; exits 77 (skipped) without man.
cmake_minimum_required(VERSION 3.25)
find_program(MAN man)
if(NOT MAN)
    message(STATUS "man is not installed: skipped")
    cmake_language(EXIT 77)
endif()
set(ENV{MANWIDTH} 80)
set(ENV{LC_ALL} C.UTF-8)
execute_process(COMMAND ${MAN} --warnings -l ${KIV_MANPAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "man -l ${KIV_MANPAGE} (status ${rc}):\n${warnings}")
endif()
foreach(section "SYNOPSIS" "OPTIONS" "KEY BINDINGS" "MOUSE BINDINGS" "LAYOUTS" "WINDOW RULES"
        "PROGRAMS" "OUTPUT" "EXIT STATUS")
    string(FIND "${page}" "\n${section}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "the rendered page has no section ${section}")
    endif()
endforeach()
