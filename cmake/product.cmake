# The product's build-time facts live in product.json, which the page build reads too.
file(READ ${CMAKE_SOURCE_DIR}/product.json VELMORA_PRODUCT_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/product.json)

if(NOT VELMORA_ENV MATCHES "^(prod|uat|dev)$")
  message(FATAL_ERROR "VELMORA_ENV must be prod, uat or dev (got '${VELMORA_ENV}')")
endif()

string(JSON VELMORA_PRODUCT_NAME GET "${VELMORA_PRODUCT_JSON}" productName)
string(JSON VELMORA_VERSION GET "${VELMORA_PRODUCT_JSON}" version)
string(JSON VELMORA_IDENTIFIER GET "${VELMORA_PRODUCT_JSON}" identifier)
string(JSON VELMORA_URL_SCHEME GET "${VELMORA_PRODUCT_JSON}" urlScheme)
string(JSON VELMORA_PRODUCTION_API_ORIGIN GET "${VELMORA_PRODUCT_JSON}" productionApiOrigin)
string(JSON VELMORA_API_ORIGIN GET "${VELMORA_PRODUCT_JSON}" environments ${VELMORA_ENV} apiOrigin)
string(JSON VELMORA_API_ORIGIN_PROD GET "${VELMORA_PRODUCT_JSON}" environments prod apiOrigin)
string(JSON VELMORA_API_ORIGIN_UAT GET "${VELMORA_PRODUCT_JSON}" environments uat apiOrigin)
string(JSON VELMORA_API_ORIGIN_DEV GET "${VELMORA_PRODUCT_JSON}" environments dev apiOrigin)
string(JSON VELMORA_IP_ECHO_HOST GET "${VELMORA_PRODUCT_JSON}" ipEchoHost)
string(JSON VELMORA_PORT_SOCKS GET "${VELMORA_PRODUCT_JSON}" ports socks)
string(JSON VELMORA_PORT_PROBE GET "${VELMORA_PRODUCT_JSON}" ports probe)
string(JSON VELMORA_PORT_HTTP GET "${VELMORA_PRODUCT_JSON}" ports http)

# The data folder's last segment and app_info's apiBaseUrl follow the environment word.
if(VELMORA_ENV STREQUAL "prod")
  set(VELMORA_API_BASE_URL ${VELMORA_PRODUCTION_API_ORIGIN})
else()
  set(VELMORA_API_BASE_URL ${VELMORA_API_ORIGIN})
endif()

set(VELMORA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.hpp.in ${VELMORA_GENERATED_DIR}/build_info.hpp @ONLY)
