# Build settings of the sealed-macro container, shared by the sealing tool and the player.
# Override them at configure time (-DVEL_SEAL_KEY_HEX=..., -DVEL_SEAL_LABEL=...) for a private build.
set(VEL_SEAL_KEY_HEX "5a1c93e07b2f48d6a90e3c71f5b8264dd0e7193ac56b2f804e9d17a3c68b05f2" CACHE STRING
    "AES-256 key of the sealed-macro container, 64 hexadecimal digits")
set(VEL_SEAL_LABEL "VELMACRO" CACHE STRING "8-byte label of the sealed-macro container")

string(LENGTH "${VEL_SEAL_KEY_HEX}" vel_seal_key_length)
if(NOT vel_seal_key_length EQUAL 64 OR NOT VEL_SEAL_KEY_HEX MATCHES "^[0-9a-fA-F]+$")
  message(FATAL_ERROR "VEL_SEAL_KEY_HEX must be 64 hexadecimal digits")
endif()
string(LENGTH "${VEL_SEAL_LABEL}" vel_seal_label_length)
if(NOT vel_seal_label_length EQUAL 8 OR NOT VEL_SEAL_LABEL MATCHES "^[!-~]+$")
  message(FATAL_ERROR "VEL_SEAL_LABEL must be 8 printable ASCII characters")
endif()

# The program file must not hold the key as one piece of data, so the generated source keeps two shares
# (a mask derived from the key by a one-way hash, and the key XOR that mask) that the code combines at run
# time. The header is the only place where the settings reach the code; the reader and the sealing tool
# both get them through vel_macro.
string(SHA256 vel_seal_mask "velmaron-seal-mask:${VEL_SEAL_KEY_HEX}")
set(vel_seal_mask_bytes "")
set(vel_seal_share_bytes "")
foreach(i RANGE 0 31)
  math(EXPR offset "${i} * 2")
  string(SUBSTRING "${VEL_SEAL_KEY_HEX}" ${offset} 2 key_byte)
  string(SUBSTRING "${vel_seal_mask}" ${offset} 2 mask_byte)
  math(EXPR share_byte "0x${key_byte} ^ 0x${mask_byte}" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND vel_seal_mask_bytes "0x${mask_byte}, ")
  string(APPEND vel_seal_share_bytes "${share_byte}, ")
endforeach()
set(vel_seal_label_bytes "")
foreach(i RANGE 0 7)
  string(SUBSTRING "${VEL_SEAL_LABEL}" ${i} 1 label_char)
  string(HEX "${label_char}" label_hex)
  string(APPEND vel_seal_label_bytes "0x${label_hex}, ")
endforeach()
set(VEL_SEAL_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated/sealing)
file(CONFIGURE OUTPUT ${VEL_SEAL_GENERATED_DIR}/seal_material.h CONTENT [=[
// Generated from VEL_SEAL_KEY_HEX and VEL_SEAL_LABEL by cmake/VelmaronSealing.cmake; do not edit.
#pragma once
#include <cstdint>
namespace vel::seal_material {
inline constexpr std::uint8_t kMask[32] = {@vel_seal_mask_bytes@};
inline constexpr std::uint8_t kShare[32] = {@vel_seal_share_bytes@};
inline constexpr std::uint8_t kLabel[8] = {@vel_seal_label_bytes@};
}  // namespace vel::seal_material
]=] @ONLY)
unset(vel_seal_mask)
