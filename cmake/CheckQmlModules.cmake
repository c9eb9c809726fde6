cmake_minimum_required(VERSION 3.25)
# Run as a build step (cmake -P): fails the build when a QML module that the given markup imports, directly
# or through the qmldir files of Qt's own modules, is not installed. Without this check such a gap shows up
# only when a user opens the window ("module ... is not installed").
#
#   -DSCANNER=qmlimportscanner -DIMPORT_PATH=<Qt's qml folder> -DROOTS=<folder;folder> -DOWN_MODULES=<URI;URI>
foreach(required SCANNER IMPORT_PATH ROOTS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "CheckQmlModules.cmake needs -D${required}=...")
  endif()
endforeach()

set(arguments)
foreach(root IN LISTS ROOTS)
  list(APPEND arguments -rootPath "${root}")
endforeach()
execute_process(
  COMMAND "${SCANNER}" ${arguments} -importPath "${IMPORT_PATH}"
  OUTPUT_VARIABLE scan
  ERROR_VARIABLE scan_errors
  RESULT_VARIABLE scan_result)
if(NOT scan_result EQUAL 0)
  message(FATAL_ERROR "qmlimportscanner failed (${scan_result}): ${scan_errors}")
endif()

# Debian names the package of QML module A.B.C qml6-module-a-b-c; a module without a package of its own comes
# with its parent's.
function(debian_package_of uri out)
  string(TOLOWER "${uri}" lowered)
  string(REPLACE "." "-" candidate "qml6-module-${lowered}")
  set(${out} "${candidate}" PARENT_SCOPE)
  find_program(apt_cache apt-cache)
  if(NOT apt_cache)
    return()
  endif()
  set(name "${uri}")
  while(TRUE)
    string(TOLOWER "${name}" lowered)
    string(REPLACE "." "-" package "qml6-module-${lowered}")
    execute_process(COMMAND "${apt_cache}" show --no-all-versions "${package}"
                    RESULT_VARIABLE known OUTPUT_QUIET ERROR_QUIET)
    if(known EQUAL 0)
      set(${out} "${package}" PARENT_SCOPE)
      return()
    endif()
    string(FIND "${name}" "." last_dot REVERSE)
    if(last_dot LESS 0)
      return()
    endif()
    string(SUBSTRING "${name}" 0 ${last_dot} name)
  endwhile()
endfunction()

string(JSON count LENGTH "${scan}")
set(missing)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON type ERROR_VARIABLE no_type GET "${scan}" ${index} type)
    string(JSON name ERROR_VARIABLE no_name GET "${scan}" ${index} name)
    string(JSON path ERROR_VARIABLE no_path GET "${scan}" ${index} path)
    if(NOT type STREQUAL "module" OR no_name OR name IN_LIST OWN_MODULES)
      continue()
    endif()
    if(no_path OR NOT EXISTS "${path}/qmldir")
      debian_package_of("${name}" package)
      list(APPEND missing "  ${name} (Debian package ${package})")
    endif()
  endforeach()
endif()

if(missing)
  list(JOIN missing "\n" lines)
  message(FATAL_ERROR "The player window needs QML modules that are not installed:\n${lines}\n"
                      "Install them (scripts/bootstrap names them all) and build again.")
endif()
