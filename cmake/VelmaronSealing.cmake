# Build settings of the sealed-macro container, shared by the sealing tool and the player.
# Override them at configure time (-DVEL_SEAL_KEY_HEX=..., -DVEL_SEAL_LABEL=...) for a private build.
set(VEL_SEAL_KEY_HEX "5a1c93e07b2f48d6a90e3c71f5b8264dd0e7193ac56b2f804e9d17a3c68b05f2" CACHE STRING
    "AES-256 key of the sealed-macro container, 64 hexadecimal digits")
set(VEL_SEAL_LABEL "VELMACRO" CACHE STRING "8-byte label of the sealed-macro container")
