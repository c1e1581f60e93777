# Deployment settings: compiled in, never read from the environment by the product.
set(VEXUL_CLOUD_BASE_URL "https://vexul-producao.supabase.co" CACHE STRING "Cloud backend base address (HTTPS)")
set(VEXUL_CLOUD_PUBLISHABLE_KEY "sb_publishable_vexulProducaoChavePublica000001" CACHE STRING "Cloud backend publishable key")
set(VEXUL_CENTRAL_SERVICE_URL "https://central.vexul.com.br" CACHE STRING "Central service base address (HTTPS)")
# The closing signature label agreed with the central service: 21 ASCII characters.
set(VEXUL_CENTRAL_SIGNATURE_LABEL "VEXUL-CASH-CLOSING-V1" CACHE STRING "Label line of the signed cash-closing message")
string(LENGTH "${VEXUL_CENTRAL_SIGNATURE_LABEL}" vexul_label_length)
if(NOT vexul_label_length EQUAL 21)
  message(FATAL_ERROR "VEXUL_CENTRAL_SIGNATURE_LABEL must be 21 characters long")
endif()
set(VEXUL_WEB_APP_URL "https://app.vexul.com.br" CACHE STRING "Hosted web application (HTTPS origin)")
set(VEXUL_WEB_PORTAL_URL "https://vexul.com.br" CACHE STRING "Web portal of the auth redirect pages")
set(VEXUL_FONT_CSS_HOST "https://fonts.googleapis.com" CACHE STRING "Web-font style-sheet host")
set(VEXUL_FONT_FILE_HOST "https://fonts.gstatic.com" CACHE STRING "Web-font file host")
set(VEXUL_MAKER_WEB_ADDRESS "www.vexul.com.br" CACHE STRING "Maker's web address printed in the receipt footer")
set(VEXUL_WHATSAPP_CHAT_HOST "wa.me" CACHE STRING "Click-to-chat host of WhatsApp links (lower case)")
set(VEXUL_UPDATE_ENDPOINT_HOST "https://atualizacoes.vexul.com.br" CACHE STRING "Update server (HTTPS)")
# Base64 of a minisign public-key file (comment line and key line, each ending in a line break).
set(VEXUL_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDVBMzA5RkM0QzI1NTlCNUMKUldSY20xWEN4Sjh3V2pOeWdNb2VqcjJEQVFsRzVNR1JrNlFaU3lnTEhzRGhZTTJWTGR5cnpjNkkK"
  CACHE STRING "Update-signature public key")

# A self-hosted cloud (the shop's own server): a PEM file of the certificates to trust for the cloud
# and central addresses in place of the system's store: its private CA, and its server certificate
# for the web view, which accepts a certificate per host. Empty: the system's store.
set(VEXUL_CLOUD_CA_FILE "" CACHE FILEPATH "Certificates trusted for a self-hosted cloud (PEM)")
set(VEXUL_CLOUD_TRUSTED_PEM "")
if(VEXUL_CLOUD_CA_FILE)
  file(READ "${VEXUL_CLOUD_CA_FILE}" VEXUL_CLOUD_TRUSTED_PEM)
  if(NOT VEXUL_CLOUD_TRUSTED_PEM MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "VEXUL_CLOUD_CA_FILE holds no PEM certificate: ${VEXUL_CLOUD_CA_FILE}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VEXUL_CLOUD_CA_FILE}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/deployment_settings.h.in
  ${PROJECT_BINARY_DIR}/generated/config/deployment_settings.h @ONLY)
