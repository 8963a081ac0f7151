// Build-time helper: compresses one file into a raw deflate stream (RFC 1951,
// no zlib or gzip framing), the form in which the executable stores its
// components, and optionally the stream's identity (the text by which a
// component's stamp names the stream it was written from), so that no
// process has to checksum megabytes of its own data to find it.
//
//   deflate_file INPUT OUTPUT [IDENTITY_OUTPUT]
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT [IDENTITY_OUTPUT]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());

  z_stream zs{};
  // Negative window bits: raw deflate.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    return 1;
  std::vector<unsigned char> out(deflateBound(&zs, data.size()));
  zs.next_in = data.data();
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
    std::fprintf(stderr, "deflate failed for %s\n", argv[1]);
    return 1;
  }
  out.resize(zs.total_out);
  deflateEnd(&zs);

  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!o) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  if (argc == 4) {
    // The same text as stored_stream_identity() in components.cpp.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(out.size()));
    const uLong adler = adler32(adler32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(out.size()));
    std::ofstream id(argv[3], std::ios::binary | std::ios::trunc);
    char text[64];
    std::snprintf(text, sizeof text, "%08lx%08lx-%zu", crc, adler, out.size());
    id << text;
    if (!id) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 1;
    }
  }
  return 0;
}
