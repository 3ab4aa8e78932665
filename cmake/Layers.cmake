# The link list is the architecture: each library may use only the libraries of the rows
# below it. Checked at configure time so a wrong dependency fails the build at once.
set(_allowed_core "")
set(_allowed_logging "zelvo_core")
set(_allowed_amplifier "zelvo_core;zelvo_logging")
set(_allowed_services_client "zelvo_core;zelvo_logging")
set(_allowed_services_host "zelvo_core;zelvo_logging;zelvo_services_client")
set(_allowed_ui "zelvo_core;zelvo_logging;zelvo_services_client")
foreach(layer core logging amplifier services_client services_host ui)
    get_target_property(_libs zelvo_${layer} LINK_LIBRARIES)
    foreach(lib IN LISTS _libs)
        if(lib MATCHES "^zelvo_" AND NOT lib IN_LIST _allowed_${layer})
            message(FATAL_ERROR "zelvo_${layer} must not link ${lib}")
        endif()
        if(lib MATCHES "Widgets|Svg" AND NOT layer STREQUAL "ui")
            message(FATAL_ERROR "zelvo_${layer} must not link ${lib}: widgets belong to ui and app")
        endif()
    endforeach()
endforeach()

# The same rule for what a file includes, and a few boundaries between the folders of one
# library: a file whose #include crosses one fails the configure step, naming the file.
#   <folder> <what its files must not include: a regular expression over the include path>
set(_include_rules
    "core" "^(logging|amplifier|services|ui|app)/"
    "logging" "^(amplifier|services|ui|app)/"
    "amplifier" "^(services|ui|app)/"
    "services/client" "^(amplifier|services/host|ui|app)/"
    "services/host" "^(amplifier|ui|app)/"
    "ui" "^(amplifier|services/host|app)/"
    # The JSON tokens and reflection know nothing of what is built on them.
    "core/json" "^core/(reflection|persistence|objects|serializer|thread|io)/"
    "core/reflection" "^core/(json|persistence|objects|serializer|thread|io)/"
    # The persistence engine writes and reads any reflected object, never the object bases.
    "core/persistence" "^core/(objects|serializer|thread|io)/"
    "core/thread" "^core/(json|persistence|objects|serializer)/"
    "core/io" "^core/(json|persistence|objects|serializer|thread)/"
    # The atomic writer is below every other folder of core, so that each may save through it.
    "core/files" "^core/(json|reflection|persistence|objects|serializer|thread|io)/"
    # Device facts and the transport are below the front end.
    "logging/deviceinfo" "^logging/(frontend|transport)/"
    "logging/transport" "^logging/frontend/"
    # The checked sockets and the client key sit below the listener and the WebSocket server,
    # which share them and know nothing of each other.
    "services/host/net" "^services/host/(http|ws|server|table)/"
    "services/host/http" "^services/host/(ws|server|table)/"
    # The WebSocket server knows nothing of the host that binds it.
    "services/host/ws" "^services/host/(http|server|table)/"
    # The host serves whatever it is given; the table service is built on it, not in it.
    "services/host/server" "^services/host/table/"
)
set(_include_violations "")
list(LENGTH _include_rules _n)
math(EXPR _last "${_n} - 1")
foreach(i RANGE 0 ${_last} 2)
    math(EXPR j "${i} + 1")
    list(GET _include_rules ${i} _folder)
    list(GET _include_rules ${j} _forbidden)
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${_folder}/*.h ${PROJECT_SOURCE_DIR}/${_folder}/*.cpp)
    foreach(f IN LISTS _files)
        file(STRINGS ${f} _includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS _includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" _inc "${line}")
            if(_inc MATCHES "${_forbidden}")
                file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${f})
                list(APPEND _include_violations "${_rel} includes ${_inc} (files below ${_folder}/ must not include ${_forbidden})")
            endif()
        endforeach()
    endforeach()
endforeach()
if(_include_violations)
    list(JOIN _include_violations "\n  " _msg)
    message(FATAL_ERROR "Include rules broken:\n  ${_msg}")
endif()
