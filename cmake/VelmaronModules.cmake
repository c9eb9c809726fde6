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
