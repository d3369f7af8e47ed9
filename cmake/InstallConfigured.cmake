# Installs a file, as part of `component`, whose paths follow the prefix the install really uses: `cmake --install
# --prefix DIR` and a package alike. The template's @...@ names are filled when configuring,
# except @INSTALL_PREFIX@, @INSTALL_PREFIX_ESCAPED@ (its spaces escaped, as pkg-config reads
# them) and @INSTALL_EXEC@ (how a desktop entry starts the program: quillet, or the program
# named after `component`), filled when installing. DESTDIR stages the files without changing
# what they say.
function(quillet_install_configured template destination name component)
    set(program quillet)
    if(ARGC GREATER 4)
        set(program ${ARGV4})
    endif()
    set(INSTALL_PREFIX "@INSTALL_PREFIX@")
    set(INSTALL_PREFIX_ESCAPED "@INSTALL_PREFIX_ESCAPED@")
    set(INSTALL_EXEC "@INSTALL_EXEC@")
    set(staged ${CMAKE_CURRENT_BINARY_DIR}/${name}.in)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/install/${name})
    configure_file(${template} ${staged} @ONLY)
    install(CODE "
        set(INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        string(REPLACE \" \" \"\\\\ \" INSTALL_PREFIX_ESCAPED \"\${INSTALL_PREFIX}\")
        set(INSTALL_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
        if(INSTALL_PREFIX STREQUAL \"/usr\")
            set(INSTALL_EXEC ${program}) # on the system's PATH
        elseif(INSTALL_EXEC MATCHES \" \")
            set(INSTALL_EXEC \"\\\"\${INSTALL_EXEC}\\\"\")
        endif()
        configure_file(\"${staged}\" \"${out}\" @ONLY)" COMPONENT ${component})
    install(FILES ${out} DESTINATION ${destination} COMPONENT ${component})
endfunction()

# A manual page of section 1, its @...@ names filled when configuring, compressed as Debian
# keeps them and installed as part of `component`.
function(quillet_install_manual_page page component)
    get_filename_component(name ${page} NAME)
    set(filled ${CMAKE_CURRENT_BINARY_DIR}/${name})
    configure_file(${page} ${filled} @ONLY)
    add_custom_command(OUTPUT ${filled}.gz
        COMMAND gzip -9nc ${filled} > ${filled}.gz
        DEPENDS ${filled} VERBATIM)
    add_custom_target(${name}_manual_page ALL DEPENDS ${filled}.gz)
    install(FILES ${filled}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
