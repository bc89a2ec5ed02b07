// Windows: the C runtime opens standard input, output and error in text
// mode, which writes every "\n" as "\r\n" and reads Ctrl+Z as the end of
// input. Records must end in a bare line feed and the control channel reads
// raw bytes, so the three descriptors are switched to binary mode before
// main runs (this file is linked into the Windows executable only).
#include <fcntl.h>
#include <io.h>

namespace {

struct BinaryStdio {
  BinaryStdio() {
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
  }
};

const BinaryStdio kBinaryStdio;

} // namespace
