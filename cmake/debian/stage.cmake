# Run by CPack on the staged install tree before it is packed: Debian wants the manual pages
# and the changelog compressed (gzip -9n, no timestamp) and a copyright file beside the
# documentation, and the same tree packed twice to give the same bytes.
cmake_policy(SET CMP0007 NEW)  # LICENSE's blank lines stay in the list of its lines
set(kiv_root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(kiv_doc "${kiv_root}/share/doc/kiv")

function(kiv_gzip path)
    execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${path} failed: ${rc}")
    endif()
endfunction()

# The copyright file in the machine-readable format, made from LICENSE: its copyright line and
# its text, which LICENSE calls the MIT License and the format names Expat.
function(kiv_copyright license out)
    file(STRINGS "${license}" lines)
    list(FIND lines "MIT License" at)
    if(NOT at EQUAL 0)
        message(FATAL_ERROR "${license} does not begin with \"MIT License\"")
    endif()
    set(holder "")
    set(text "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^Copyright \\(c\\) (.+)$")
            set(holder "${CMAKE_MATCH_1}")
        elseif(NOT holder STREQUAL "" AND (NOT text STREQUAL "" OR NOT line STREQUAL ""))
            if(line STREQUAL "")
                string(APPEND text " .\n")
            else()
                string(APPEND text " ${line}\n")
            endif()
        endif()
    endforeach()
    if(holder STREQUAL "" OR text STREQUAL "")
        message(FATAL_ERROR "${license} has no copyright line followed by the licence text")
    endif()
    file(WRITE "${out}"
         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
         "Upstream-Name: kiv\n"
         "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
         "\n"
         "Files: *\n"
         "Copyright: ${holder}\n"
         "License: Expat\n"
         "Comment: the text of the file LICENSE of kiv's source, the MIT License.\n"
         "\n"
         "License: Expat\n"
         "${text}")
endfunction()

file(MAKE_DIRECTORY "${kiv_doc}")
kiv_copyright("${CPACK_KIV_LICENSE_FILE}" "${kiv_doc}/copyright")

# A local build (scripts/package.sh --local) says so in an entry of its own above the release's.
file(READ "${CMAKE_CURRENT_LIST_DIR}/changelog" changelog)
if(NOT CPACK_DEBIAN_PACKAGE_VERSION STREQUAL CPACK_KIV_UPSTREAM_VERSION)
    # string(TIMESTAMP) takes SOURCE_DATE_EPOCH, the time of the build.
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(changelog
        "kiv (${CPACK_DEBIAN_PACKAGE_VERSION}) UNRELEASED; urgency=medium\n\n"
        "  * Local build of kiv ${CPACK_KIV_UPSTREAM_VERSION} with the configuration of its\n"
        "    src/config.h at the time of the build.\n\n"
        " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n\n"
        "${changelog}")
    string(JOIN "" changelog ${changelog})
endif()
file(WRITE "${kiv_doc}/changelog" "${changelog}")
kiv_gzip("${kiv_doc}/changelog")

foreach(page kiv kivc qpick qpick_run)
    kiv_gzip("${kiv_root}/share/man/man1/${page}.1")
endforeach()
file(MAKE_DIRECTORY "${kiv_root}/share/lintian/overrides")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides"
     "${kiv_root}/share/lintian/overrides/kiv")

# Stripped as Debian strips programs (dh_strip): the symbols, and the compiler's notes too.
foreach(prog kiv kivc qpick qpick_run)
    execute_process(COMMAND "${CPACK_KIV_STRIP}" --remove-section=.comment --remove-section=.note
                            "${kiv_root}/bin/${prog}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${CPACK_KIV_STRIP} ${prog} failed: ${rc}")
    endif()
endforeach()
# The staged files keep the permissions of the source tree, and the directories made here
# those of the umask; a package wants 0644 data files and 0755 directories.
file(GLOB_RECURSE kiv_data "${kiv_root}/share/*")
file(CHMOD ${kiv_data} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE kiv_dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
list(FILTER kiv_dirs EXCLUDE REGEX "/bin/[^/]+$")
foreach(dir IN LISTS kiv_dirs)
    if(IS_DIRECTORY "${dir}")
        file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
