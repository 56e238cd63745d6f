// wsprintfA: the platform's small formatter. Conversions: %d %i %u %x %X
// (with the h and l size prefixes, which change nothing: int and long are
// both 32-bit on the platform), %c, %s and %hs (8-bit text), %ls, %S, %lc
// and %C (UTF-16, written as UTF-8 exactly as WideCharToMultiByte(CP_ACP)
// converts it: an unpaired surrogate becomes U+FFFD), and %%; flags '-', '0' and '#', a
// width and a precision. Output stops at 1024 bytes including the
// terminator, as on the platform; a character is never cut in half there.
#include <cstdarg>
#include <cstring>

#include "kit/utf.h"
#include "platform/linux/text/format_directive.h"
#include "platform/platform.h"

using tacitune::DecodeUtf16;
using tacitune::EncodeUtf8;

namespace {

constexpr std::size_t kOutputLimit = 1024;  // bytes, terminator included

// One conversion's text before padding; never longer than the output can be.
class Piece {
 public:
  bool Put(char c) {
    if (length_ == sizeof text_) return false;
    text_[length_++] = c;
    return true;
  }
  // All or nothing, so a cut never splits a character.
  bool PutBytes(const char* bytes, std::size_t count) {
    if (sizeof text_ - length_ < count) return false;
    std::memcpy(text_ + length_, bytes, count);
    length_ += count;
    return true;
  }
  const char* data() const { return text_; }
  std::size_t size() const { return length_; }

 private:
  char text_[kOutputLimit];
  std::size_t length_ = 0;
};

class Output {
 public:
  explicit Output(char* buffer) : buffer_(buffer) {}
  bool Put(char c) { return PutText(&c, 1); }
  bool PutRepeated(char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!Put(c)) return false;
    }
    return true;
  }
  // Writes whole characters only: if the limit falls inside a UTF-8
  // sequence, the sequence is left out. False once the output is full.
  bool PutText(const char* text, std::size_t count) {
    if (full_) return false;
    const std::size_t room = kOutputLimit - 1 - length_;
    if (count <= room) {
      std::memcpy(buffer_ + length_, text, count);
      length_ += count;
      return true;
    }
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::memcpy(buffer_ + length_, text, cut);
    length_ += cut;
    full_ = true;
    return false;
  }
  int Finish() {
    buffer_[length_] = '\0';
    return static_cast<int>(length_);
  }

 private:
  char* buffer_;
  std::size_t length_ = 0;
  bool full_ = false;
};

// What a conversion needs of its directive (format_directive.h reads it).
struct Directive {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  std::size_t width = 0;
  bool has_precision = false;
  std::size_t precision = 0;
  bool wide = false;    // l, or the type letters S and C
  bool narrow = false;  // h
};

static_assert(tacitune::platform::kFormatCountLimit == kOutputLimit, "a count stops growing at the output limit");

Directive ForConversion(const tacitune::platform::FormatDirective& read) {
  using tacitune::platform::FormatSize;
  Directive directive;
  directive.left = read.left;
  directive.zero = read.zero;
  directive.alternate = read.alternate;
  directive.width = read.width.value;
  directive.has_precision = read.has_precision;
  directive.precision = read.precision.value;
  directive.wide = read.size == FormatSize::kLong;
  directive.narrow = read.size == FormatSize::kShort;
  return directive;
}

void PutWideCharacter(Piece& piece, char32_t code_point) {
  char bytes[4];
  piece.PutBytes(bytes, EncodeUtf8(code_point, bytes));
}

// UTF-16 to UTF-8 as WideCharToMultiByte(CP_ACP, 0) converts the same
// units; `limit` counts UTF-16 units.
void PutWideText(Piece& piece, const WCHAR* text, std::size_t limit) {
  std::size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  for (std::size_t i = 0; i < length;) {
    char32_t code_point;
    bool valid;
    i += DecodeUtf16(text + i, length - i, &code_point, &valid);
    char bytes[4];
    if (!piece.PutBytes(bytes, EncodeUtf8(code_point, bytes))) return;
  }
}

void PutNumber(Piece& piece, const Directive& directive, std::uint32_t magnitude, bool negative, unsigned base,
               bool upper) {
  char digits[16];
  std::size_t count = 0;
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[count++] = alphabet[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) piece.Put('-');
  if (directive.alternate && base == 16) {
    piece.Put('0');
    piece.Put(upper ? 'X' : 'x');
  }
  const std::size_t minimum = directive.has_precision && directive.precision < 16 ? directive.precision : 0;
  for (std::size_t i = count; i < minimum; ++i) piece.Put('0');
  while (count > 0) piece.Put(digits[--count]);
}

// Pads a numeric piece with zeros after its sign or 0x prefix.
bool PutZeroPadded(Output& out, const Piece& piece, std::size_t width) {
  std::size_t prefix = 0;
  if (piece.size() > 0 && piece.data()[0] == '-') prefix = 1;
  if (piece.size() > prefix + 1 && piece.data()[prefix] == '0' &&
      (piece.data()[prefix + 1] == 'x' || piece.data()[prefix + 1] == 'X')) {
    prefix += 2;
  }
  return out.PutText(piece.data(), prefix) && out.PutRepeated('0', width - piece.size()) &&
         out.PutText(piece.data() + prefix, piece.size() - prefix);
}

}  // namespace

TT_PLATFORM_API int TT_CDECL wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  if (buffer == nullptr) return 0;
  Output out(buffer);
  if (format == nullptr) return out.Finish();
  TT_VA_LIST arguments;
  TT_VA_START(arguments, format);
  const char* at = format;
  bool room = true;
  while (*at != '\0' && room) {
    if (*at != '%') {
      room = out.Put(*at++);
      continue;
    }
    ++at;
    if (*at == '\0') break;
    if (*at == '%') {
      room = out.Put('%');
      ++at;
      continue;
    }

    const tacitune::platform::FormatDirective read =
        tacitune::platform::ReadFormatDirective(&at, tacitune::platform::FormatDialect::kWindowsApi);
    const char type = read.conversion;
    if (type == '\0') break;
    const Directive directive = ForConversion(read);

    Piece piece;
    bool numeric = false;
    switch (type) {
      case 'd':
      case 'i': {
        const int value = va_arg(arguments, int);
        const bool negative = value < 0;
        const std::uint32_t magnitude =
            negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
        PutNumber(piece, directive, magnitude, negative, 10, false);
        numeric = true;
        break;
      }
      case 'u':
        PutNumber(piece, directive, va_arg(arguments, unsigned int), false, 10, false);
        numeric = true;
        break;
      case 'x':
      case 'X':
        PutNumber(piece, directive, va_arg(arguments, unsigned int), false, 16, type == 'X');
        numeric = true;
        break;
      case 'c':
      case 'C': {
        const int value = va_arg(arguments, int);
        if ((type == 'C' || directive.wide) && !directive.narrow) {
          const char32_t unit = static_cast<char16_t>(value);
          PutWideCharacter(piece, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
        } else {
          piece.Put(static_cast<char>(value));
        }
        break;
      }
      case 's':
      case 'S': {
        const std::size_t limit = directive.has_precision ? directive.precision : static_cast<std::size_t>(-1);
        if ((type == 'S' || directive.wide) && !directive.narrow) {
          const WCHAR* text = va_arg(arguments, const WCHAR*);
          if (text == nullptr) {
            piece.PutBytes("(null)", 6);
          } else {
            PutWideText(piece, text, limit);
          }
        } else {
          const char* text = va_arg(arguments, const char*);
          if (text == nullptr) text = "(null)";
          for (std::size_t i = 0; i < limit && text[i] != '\0' && piece.Put(text[i]); ++i) {
          }
        }
        break;
      }
      default:
        // An unknown conversion letter is written as it stands.
        piece.Put(type);
        break;
    }

    const std::size_t padding = directive.width > piece.size() ? directive.width - piece.size() : 0;
    if (padding == 0) {
      room = out.PutText(piece.data(), piece.size());
    } else if (directive.left) {
      room = out.PutText(piece.data(), piece.size()) && out.PutRepeated(' ', padding);
    } else if (directive.zero && numeric) {
      room = PutZeroPadded(out, piece, directive.width);
    } else {
      room = out.PutRepeated(' ', padding) && out.PutText(piece.data(), piece.size());
    }
  }
  TT_VA_END(arguments);
  return out.Finish();
}
