# mossgate_check_channel on one name, as the project's configure runs it:
# cmake -DMODULE=<cmake/MossgateBuildSettings.cmake> -DCHANNEL=<name> -P check_channel.cmake
include("${MODULE}")
mossgate_check_channel(MOSSGATE_CHANNEL "${CHANNEL}")
message(STATUS "Mossgate bootstrapper channel: ${CHANNEL}")
