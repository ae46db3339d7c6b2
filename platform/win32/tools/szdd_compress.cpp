// vorn_szdd: compresses a file into the SZDD format (what the LZ32 calls expand).
//   vorn_szdd IN OUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <platform/win32/lz32.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorn_szdd IN OUT\n");
    // Wrong usage ends with 2, a file that cannot be read or written with 1, so scripts can tell
    // them apart.
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vorn_szdd: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string name = argv[1];
  // The format's header keeps the last character of the original name, which compressed files
  // usually replace with an underscore: "setup.dll" passes 'l'.
  std::vector<uint8_t> out = vorn::win32::CompressSzdd(data, name.empty() ? 0 : name.back());
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // Catches a failed open too, since writing to a failed stream leaves it failed.
  if (!file) {
    std::fprintf(stderr, "vorn_szdd: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
