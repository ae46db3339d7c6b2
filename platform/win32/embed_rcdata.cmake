# Writes a C++ source that registers the bytes of IN as the data resource NAME.
#   cmake -DIN=file -DOUT=out.cpp -DNAME=VORNAPPS.INF -P embed_rcdata.cmake
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(MAKE_C_IDENTIFIER "${NAME}" id)
file(WRITE ${OUT} "// Generated from ${IN}: the data resource ${NAME}.
#include <platform/win32/resources.h>
namespace {
const unsigned char kData_${id}[${size} + 1] = {
${bytes}0};
vorn::win32::RcDataRegistration kRegistration_${id}(\"${NAME}\", kData_${id}, ${size});
}  // namespace
")
