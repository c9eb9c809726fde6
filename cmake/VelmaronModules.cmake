# Modules carried in sections of a program file, loaded by the program only when it needs them.

# vel_carry_modules(program SECTION target [SECTION target ...]): once the program is linked, stores each built
# target in its section .velrsrc.SECTION.1, and relinks the program when one of them changes.
function(vel_carry_modules program)
  set(pairs ${ARGN})
  set(args)
  while(pairs)
    list(POP_FRONT pairs section target)
    add_dependencies(${program} ${target})
    set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${target}>)
    list(APPEND args --add-section .velrsrc.${section}.1=$<TARGET_FILE:${target}>
                     --set-section-flags .velrsrc.${section}.1=noload,readonly)
  endwhile()
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} ${args} $<TARGET_FILE:${program}>
    COMMENT "Storing its modules in ${program}")
endfunction()

# vel_ship_binary(target): makes a program or module ready to be copied to a user's machine, as Debian ships its
# own. It names no library search path: the loader would look there first for every library, and a folder of
# the build machine may belong to anyone on the user's. Its debug information goes to <file>.debug beside it
# (found again by gdb through the file's debug link), so a crash can still be read while the user's copy stays
# half as large.
function(vel_ship_binary target)
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH TRUE)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    COMMENT "Keeping the debug information of ${target} beside it")
endfunction()
