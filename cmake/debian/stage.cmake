# Run by CPack on the staged install tree before it is packed: Debian wants the manual page and
# the changelog compressed (gzip -9n, no timestamp) and a copyright file beside the documentation.
set(kiv_root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(kiv_doc "${kiv_root}/share/doc/kiv")

function(kiv_gzip path)
    execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${path} failed: ${rc}")
    endif()
endfunction()

file(MAKE_DIRECTORY "${kiv_doc}")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/copyright" "${kiv_doc}/copyright")
file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/changelog" "${kiv_doc}/changelog")
kiv_gzip("${kiv_doc}/changelog")
set(kiv_pages)
foreach(page kiv qpick qpick_run)
    kiv_gzip("${kiv_root}/share/man/man1/${page}.1")
    list(APPEND kiv_pages "${kiv_root}/share/man/man1/${page}.1.gz")
endforeach()
# The staged files keep the permissions of the source tree; a package wants 0644 data files.
file(CHMOD "${kiv_doc}/copyright" "${kiv_doc}/changelog.gz" ${kiv_pages}
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
