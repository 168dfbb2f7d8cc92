# Generates the EWS SOAP binding (data classes, serializers, client proxy and service skeleton)
# from the EWS service description with gSOAP's wsdl2h and soapcpp2.  Everything generated lives
# in the build tree only.
set(EWS_SCHEMA_DIR "${CMAKE_SOURCE_DIR}/../shared/ews-schema" CACHE PATH
    "Folder holding services.wsdl, messages.xsd and types.xsd of the EWS service description")
get_filename_component(EWS_SCHEMA_DIR "${EWS_SCHEMA_DIR}" ABSOLUTE)
foreach(_f services.wsdl messages.xsd types.xsd)
  if(NOT EXISTS "${EWS_SCHEMA_DIR}/${_f}")
    message(FATAL_ERROR "EWS service description not found: ${EWS_SCHEMA_DIR}/${_f} (set EWS_SCHEMA_DIR)")
  endif()
endforeach()

find_program(WSDL2H_EXECUTABLE wsdl2h REQUIRED)
find_program(SOAPCPP2_EXECUTABLE soapcpp2 REQUIRED)
find_path(GSOAP_IMPORT_DIR stlvector.h PATHS /usr/share/gsoap/import REQUIRED)

set(EWS_TYPEMAP "${CMAKE_SOURCE_DIR}/cmake/ews_typemap.dat")
set(EWS_GEN_DIR "${CMAKE_BINARY_DIR}/ews_gen")
set(_wsdl2h_args -t "${EWS_TYPEMAP}" -o "${EWS_GEN_DIR}/ews.h" "${EWS_SCHEMA_DIR}/services.wsdl")
set(_soapcpp2_args -j -x -w -L -f100 -d "${EWS_GEN_DIR}" -I "${GSOAP_IMPORT_DIR}" "${EWS_GEN_DIR}/ews.h")

# soapcpp2 splits the serializers into a number of files that depends on the schema: run the
# generators once at configure time in a scratch folder to learn their names.
set(_probe "${CMAKE_BINARY_DIR}/ews_gen_probe")
file(REMOVE_RECURSE "${_probe}")
file(MAKE_DIRECTORY "${_probe}")
execute_process(COMMAND "${WSDL2H_EXECUTABLE}" -t "${EWS_TYPEMAP}" -o "${_probe}/ews.h" "${EWS_SCHEMA_DIR}/services.wsdl"
                RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "wsdl2h failed on ${EWS_SCHEMA_DIR}/services.wsdl")
endif()
execute_process(COMMAND "${SOAPCPP2_EXECUTABLE}" -j -x -w -L -f100 -d "${_probe}" -I "${GSOAP_IMPORT_DIR}" "${_probe}/ews.h"
                RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "soapcpp2 failed on the generated EWS header")
endif()
file(GLOB _serializers RELATIVE "${_probe}" "${_probe}/soapC*.cpp")
file(REMOVE_RECURSE "${_probe}")

set(EWS_GEN_SERIALIZERS "")
foreach(_f ${_serializers})
  list(APPEND EWS_GEN_SERIALIZERS "${EWS_GEN_DIR}/${_f}")
endforeach()
set(EWS_GEN_PROXY "${EWS_GEN_DIR}/soapExchangeServiceBindingProxy.cpp")
set(EWS_GEN_SERVICE "${EWS_GEN_DIR}/soapExchangeServiceBindingService.cpp")
set(EWS_GEN_HEADERS
    "${EWS_GEN_DIR}/soapH.h" "${EWS_GEN_DIR}/soapStub.h"
    "${EWS_GEN_DIR}/soapExchangeServiceBindingProxy.h"
    "${EWS_GEN_DIR}/soapExchangeServiceBindingService.h"
    "${EWS_GEN_DIR}/ExchangeServiceBinding.nsmap")

add_custom_command(
  OUTPUT "${EWS_GEN_DIR}/ews.h"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${EWS_GEN_DIR}"
  COMMAND "${WSDL2H_EXECUTABLE}" ${_wsdl2h_args}
  DEPENDS "${EWS_SCHEMA_DIR}/services.wsdl" "${EWS_SCHEMA_DIR}/messages.xsd"
          "${EWS_SCHEMA_DIR}/types.xsd" "${EWS_TYPEMAP}"
  COMMENT "Generating the EWS binding header from the service description"
  VERBATIM)
add_custom_command(
  OUTPUT ${EWS_GEN_SERIALIZERS} ${EWS_GEN_PROXY} ${EWS_GEN_SERVICE} ${EWS_GEN_HEADERS}
  COMMAND "${SOAPCPP2_EXECUTABLE}" ${_soapcpp2_args}
  DEPENDS "${EWS_GEN_DIR}/ews.h"
  COMMENT "Generating the EWS serializers, proxy and service"
  VERBATIM)
add_custom_target(ews_binding_sources DEPENDS ${EWS_GEN_SERIALIZERS} ${EWS_GEN_PROXY} ${EWS_GEN_SERVICE} ${EWS_GEN_HEADERS})

pkg_check_modules(GSOAPSSLPP REQUIRED IMPORTED_TARGET gsoapssl++)

# Generated serializers and the client proxy: position independent, default visibility (the
# gSOAP runtime calls back into them through plain symbol names), never -Werror.
add_library(ews_binding OBJECT ${EWS_GEN_SERIALIZERS} ${EWS_GEN_PROXY}
            "${CMAKE_SOURCE_DIR}/exchange/ews/ews_nsmap.cpp")
add_dependencies(ews_binding ews_binding_sources)
set_target_properties(ews_binding PROPERTIES POSITION_INDEPENDENT_CODE ON
                      CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
target_include_directories(ews_binding SYSTEM PUBLIC "${EWS_GEN_DIR}")
target_compile_options(ews_binding PRIVATE -w -Wno-misleading-indentation)
target_link_libraries(ews_binding PUBLIC PkgConfig::GSOAPSSLPP)

# The service skeleton, for the test EWS server only.  Operations it does not implement answer
# SOAP_NO_METHOD.
add_library(ews_binding_service STATIC ${EWS_GEN_SERVICE})
add_dependencies(ews_binding_service ews_binding_sources)
target_compile_definitions(ews_binding_service PUBLIC WITH_DEFAULT_VIRTUAL)
target_compile_options(ews_binding_service PRIVATE -w)
target_link_libraries(ews_binding_service PUBLIC ews_binding)
