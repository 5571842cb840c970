# Installing on Linux, and the Debian package (scripts/package.sh: `cpack -G DEB` in the build
# folder). The VST3 bundle goes to /usr/lib/vst3, the LV2 bundle to /usr/lib/lv2 and the
# stand-alone application to /usr/bin/brivola, with its desktop entry, its icon (SVG and PNG sizes
# rendered at build time from cmake/packaging/brivola.svg with rsvg-convert) and its AppStream file.
# Nothing here, and no maintainer script, touches a user's presets or discoveries.
if(NOT (UNIX AND NOT APPLE AND TARGET Brivola_VST3 AND TARGET Brivola_LV2 AND TARGET Brivola_Standalone))
    return()
endif()

# Installing (and CPack) needs only what scripts/package.sh builds, not every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(BRIVOLA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/cmake/packaging)
set(BRIVOLA_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP BRIVOLA_BUILD_DATE "%Y-%m-%d" UTC)

configure_file(${BRIVOLA_PACKAGING_DIR}/brivola.desktop.in ${BRIVOLA_PACKAGING_OUT}/brivola.desktop @ONLY)
configure_file(${BRIVOLA_PACKAGING_DIR}/com.brivola.brivola.metainfo.xml.in
               ${BRIVOLA_PACKAGING_OUT}/com.brivola.brivola.metainfo.xml @ONLY)
configure_file(${BRIVOLA_PACKAGING_DIR}/copyright.head ${BRIVOLA_PACKAGING_OUT}/copyright.head @ONLY)
configure_file(${BRIVOLA_PACKAGING_DIR}/changelog.in ${BRIVOLA_PACKAGING_OUT}/changelog @ONLY)

# The copyright file: our head and the full text of each licence it names.
add_custom_command(OUTPUT ${BRIVOLA_PACKAGING_OUT}/copyright
    COMMAND ${BRIVOLA_PACKAGING_DIR}/make-copyright.sh ${BRIVOLA_PACKAGING_OUT}/copyright.head
            ${BRIVOLA_JUCE_DIR} ${BRIVOLA_PACKAGING_OUT}/copyright
    DEPENDS ${BRIVOLA_PACKAGING_OUT}/copyright.head ${BRIVOLA_PACKAGING_DIR}/make-copyright.sh
    VERBATIM)
add_custom_command(OUTPUT ${BRIVOLA_PACKAGING_OUT}/changelog.gz
    COMMAND gzip -9nc ${BRIVOLA_PACKAGING_OUT}/changelog > ${BRIVOLA_PACKAGING_OUT}/changelog.gz
    DEPENDS ${BRIVOLA_PACKAGING_OUT}/changelog)

# The icon's PNG sizes, rendered from the SVG.
find_program(BRIVOLA_RSVG_CONVERT rsvg-convert REQUIRED) # Debian: librsvg2-bin (scripts/setup.sh)
set(BRIVOLA_ICON_SIZES 16 32 48 64 128 256)
set(BRIVOLA_ICON_PNGS)
foreach(size IN LISTS BRIVOLA_ICON_SIZES)
    set(png ${BRIVOLA_PACKAGING_OUT}/icons/${size}x${size}/brivola.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${BRIVOLA_PACKAGING_OUT}/icons/${size}x${size}
        COMMAND ${BRIVOLA_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${BRIVOLA_PACKAGING_DIR}/brivola.svg
        DEPENDS ${BRIVOLA_PACKAGING_DIR}/brivola.svg VERBATIM)
    list(APPEND BRIVOLA_ICON_PNGS ${png})
    install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(brivola_packaging ALL
    DEPENDS ${BRIVOLA_ICON_PNGS} ${BRIVOLA_PACKAGING_OUT}/copyright ${BRIVOLA_PACKAGING_OUT}/changelog.gz)

install(DIRECTORY $<GENEX_EVAL:$<TARGET_PROPERTY:Brivola_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>
        DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)
install(DIRECTORY $<GENEX_EVAL:$<TARGET_PROPERTY:Brivola_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>
        DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS)
install(PROGRAMS $<TARGET_FILE:Brivola_Standalone> DESTINATION bin RENAME brivola)
# CPack strips only installed targets: strip the copied modules and the application here.
install(CODE "
    foreach(binary bin/brivola lib/vst3/Brivola.vst3/Contents/x86_64-linux/Brivola.so lib/lv2/Brivola.lv2/libBrivola.so)
        set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\")
        if(EXISTS \"\${path}\")
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${path}\"
                            RESULT_VARIABLE stripped)
            if(NOT stripped EQUAL 0)
                message(FATAL_ERROR \"could not strip \${path}\")
            endif()
        endif()
    endforeach()")
install(FILES ${BRIVOLA_PACKAGING_OUT}/brivola.desktop DESTINATION share/applications)
install(FILES ${BRIVOLA_PACKAGING_DIR}/brivola.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${BRIVOLA_PACKAGING_OUT}/com.brivola.brivola.metainfo.xml DESTINATION share/metainfo)
install(FILES ${BRIVOLA_PACKAGING_OUT}/copyright ${BRIVOLA_PACKAGING_OUT}/changelog.gz
        DESTINATION share/doc/brivola)

#==============================================================================
# CPack's Debian generator.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brivola)
set(CPACK_PACKAGE_VERSION ${BRIVOLA_VERSION})
set(CPACK_PACKAGE_VENDOR "${BRIVOLA_COMPANY}")
set(CPACK_PACKAGE_CONTACT "${BRIVOLA_COMPANY} <${BRIVOLA_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${BRIVOLA_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
    "Brivola is a software instrument whose sound comes from a living petri
dish: up to 24 coloured cells drift, collide, merge, split and mutate, and
every cell is a voice of the synthesizer. This package holds the stand-alone
application and the VST3 and LV2 instrument plug-ins.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BRIVOLA_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The web view is loaded at run time (dlopen), so shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
