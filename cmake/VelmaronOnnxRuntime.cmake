# ONNX Runtime for the built-in OCR, as fetched by scripts/fetch-ocr-dependencies: the headers of Debian trixie's
# libonnxruntime-dev and the runtime library of the npm package onnxruntime-node (Debian 12 packages neither).
# Gives the imported target vel::onnxruntime; VEL_ONNXRUNTIME_LIBRARY names the library file, which the player
# carries in its own file.
set(VEL_ONNXRUNTIME_ROOT "${PROJECT_SOURCE_DIR}/.cache/onnxruntime" CACHE PATH
    "Folder holding include/onnxruntime/ and lib/libonnxruntime.so.1")
set(VEL_ONNXRUNTIME_LIBRARY "${VEL_ONNXRUNTIME_ROOT}/lib/libonnxruntime.so.1" CACHE FILEPATH
    "The ONNX Runtime shared library (soname libonnxruntime.so.1)")
set(vel_onnxruntime_include "${VEL_ONNXRUNTIME_ROOT}/include/onnxruntime")

if(NOT EXISTS "${vel_onnxruntime_include}/onnxruntime_cxx_api.h" OR NOT EXISTS "${VEL_ONNXRUNTIME_LIBRARY}")
  message(FATAL_ERROR "ONNX Runtime is missing from ${VEL_ONNXRUNTIME_ROOT}: run scripts/bootstrap "
                      "(or scripts/fetch-ocr-dependencies)")
endif()

if(NOT TARGET vel::onnxruntime)
  add_library(vel::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(vel::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${VEL_ONNXRUNTIME_LIBRARY}"
    IMPORTED_SONAME "libonnxruntime.so.1"
    # SYSTEM: the runtime's headers are not ours to keep free of warnings.
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${vel_onnxruntime_include}"
    INTERFACE_INCLUDE_DIRECTORIES "${vel_onnxruntime_include}"
    # The API table is fetched by our code, which can refuse a library too old for the headers instead of
    # crashing in a static initialiser.
    INTERFACE_COMPILE_DEFINITIONS ORT_API_MANUAL_INIT)
endif()

# The models of the built-in OCR, stored in the player as resources OCRMODEL 1 to 4.
set(VEL_OCR_MODEL_DIR "${PROJECT_SOURCE_DIR}/.cache/ocr-models" CACHE PATH
    "Folder holding detector.onnx, classifier.onnx, recognizer.onnx and keys.txt")

# vel_embed_ocr_models(target): after every link, stores the four files in the target's program file as the
# sections .velrsrc.OCRMODEL.1 to .4, where the built-in OCR looks for them.
function(vel_embed_ocr_models target)
  set(files
    "${VEL_OCR_MODEL_DIR}/detector.onnx"
    "${VEL_OCR_MODEL_DIR}/classifier.onnx"
    "${VEL_OCR_MODEL_DIR}/recognizer.onnx"
    "${VEL_OCR_MODEL_DIR}/keys.txt")
  set(args "")
  set(id 1)
  foreach(file IN LISTS files)
    list(APPEND args --add-section .velrsrc.OCRMODEL.${id}=${file}
                     --set-section-flags .velrsrc.OCRMODEL.${id}=noload,readonly)
    math(EXPR id "${id} + 1")
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${files})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} ${args} $<TARGET_FILE:${target}>
    COMMENT "Storing the OCR models in ${target}")
endfunction()
