# The API pages' browser files and the OpenAPI validator (scripts/webui.sh), installed into the
# build tree from the npm registry when they are missing; the service host's tests and the host
# tool find them in ZELVO_WEBUI_DIR. Without npm or the registry the build goes on and the API
# page tests say what is missing.
set(ZELVO_WEBUI_DIR ${PROJECT_BINARY_DIR}/webui/node_modules)
add_custom_target(webui ALL
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/webui.sh ${PROJECT_BINARY_DIR}/webui || echo "webui: not installed"
    COMMENT "API page files (npm)")
