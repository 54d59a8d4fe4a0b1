# Writes the built-in trust anchors as C++ source: every PEM certificate found in
# ROOTS_DIR/*.crt (Debian's copy of Mozilla's roots), in file-name order.
# Usage: cmake -DROOTS_DIR=... -DOUT=... -P make_roots.cmake
file(GLOB certs "${ROOTS_DIR}/*.crt")
list(SORT certs)
set(count 0)
set(body "")
foreach(cert IN LISTS certs)
  file(READ "${cert}" pem)
  string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" begin)
  if(begin EQUAL -1)
    continue()
  endif()
  string(FIND "${pem}" ")PEM\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${cert} cannot be embedded")
  endif()
  get_filename_component(name "${cert}" NAME)
  string(APPEND body "// ${name}\nR\"PEM(${pem})PEM\"\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "No root certificates in ${ROOTS_DIR}; install the ca-certificates package")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time from ${ROOTS_DIR}; do not edit.
#include \"api/roots.h\"

namespace qm::api {

const std::size_t kBuiltinRootCount = ${count};

const char* const kBuiltinRootsPem =
${body};

}  // namespace qm::api
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
