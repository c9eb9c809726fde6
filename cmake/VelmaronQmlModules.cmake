# vel_check_qml_imports(<target> ROOTS <folder>... [OWN <URI>...]): before <target> builds, every QML module
# that the markup in the folders imports must be installed (see CheckQmlModules.cmake). The check runs at
# every build, so a module removed after the first configure is caught too; it takes a few milliseconds.
function(vel_check_qml_imports target)
  cmake_parse_arguments(ARG "" "" "ROOTS;OWN" ${ARGN})
  string(REPLACE ";" "\\;" roots "${ARG_ROOTS}")
  string(REPLACE ";" "\\;" own "${ARG_OWN}")
  add_custom_target(${target}_qml_modules
    COMMAND ${CMAKE_COMMAND} -DSCANNER=$<TARGET_FILE:Qt6::qmlimportscanner> -DIMPORT_PATH=${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}
            "-DROOTS=${roots}" "-DOWN_MODULES=${own}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckQmlModules.cmake
    COMMENT "Checking the QML modules that ${target} imports"
    VERBATIM)
  add_dependencies(${target} ${target}_qml_modules)
endfunction()
