#include "kit/ado/RecordsetAdtgTokens.h"

#include "kit/ado/AdoTypes.h"
#include "kit/sys/Exceptions.h"
#include "kit/sys/TextFile.h"

namespace kit::ado::adtg {

void Bad(std::string_view detail) {
  throw EOleException(
      "El origen no es un recordset en el formato binario de ADO: " + std::string(detail) + ".",
      E_FAIL, "ADODB.Recordset");
}

void CannotSave(const std::string& detail) {
  throw EOleException(
      "El recordset no se puede guardar en el formato binario de ADO: " + detail + ".", E_FAIL,
      "ADODB.Recordset");
}

Layout LayoutOf(uint16_t type, uint32_t max_length, uint32_t flags, bool unicode, bool& known) {
  known = true;
  Layout l;
  auto fixed = [&](uint32_t n) {
    l.kind = Layout::kFixed;
    l.size = n;
    return l;
  };
  // Wire types are OLE DB's type numbers, ADO's own.
  if (const uint8_t size = FactsOf(type).value_size) return fixed(size);
  switch (type) {
    case kTypeVarNumeric:
      if (max_length < 4 || max_length > 19) {
        known = false;
        return l;
      }
      return fixed(max_length);
    case kTypeChapter:
      return l;
    case kTypeBytes:
    case kTypeStr:
    case kTypeWStr:
    case kTypeBstr: {
      l.text = type != kTypeBytes;
      l.wide = type == kTypeWStr || type == kTypeBstr || (type == kTypeStr && unicode);
      const uint64_t most =
          max_length == 0xFFFFFFFFu ? UINT64_MAX : uint64_t{max_length} * (l.wide ? 2 : 1);
      if ((flags & kFlagFixed) && max_length > 0 && max_length <= kMaxFixedText)
        return fixed(static_cast<uint32_t>(most));
      l.kind = most <= 255 ? Layout::kShort : Layout::kLong;
      return l;
    }
    default:
      known = false;
      return l;
  }
}

void Reader::CutShort() {
  Bad("termina antes de tiempo");
}

std::string Reader::CountedText() {
  const size_t n = U16();
  return Utf16ToUtf8(Bytes(n * 2));
}

std::string Reader::ByteCountedText() {
  const size_t n = U16();
  return Utf16ToUtf8(Bytes(n));
}

Reader Reader::Sub(size_t size) {
  return Reader(Bytes(size));
}

void Writer::CountedText(std::string_view utf8) {
  const std::string w = Utf8ToUtf16(utf8);
  if (w.size() / 2 > 0xFFFF) CannotSave("un nombre pasa de 65535 caracteres");
  U16(static_cast<uint16_t>(w.size() / 2));
  Bytes(w);
}

void Writer::ByteCountedText(std::string_view utf8) {
  const std::string w = Utf8ToUtf16(utf8);
  if (w.size() > 0xFFFF) CannotSave("un texto pasa de 65535 bytes");
  U16(static_cast<uint16_t>(w.size()));
  Bytes(w);
}

void Writer::PatchSize16(size_t at) {
  const size_t n = out_.size() - at - 2;
  if (n > 0xFFFF) CannotSave("una descripción pasa de 65535 bytes");
  out_[at] = static_cast<char>(n & 0xFF);
  out_[at + 1] = static_cast<char>(n >> 8);
}

namespace {

void AppendUtf16(std::string& out, char32_t cp) {
  auto unit = [&](uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  if (cp >= 0x10000) {
    cp -= 0x10000;
    unit(static_cast<uint16_t>(0xD800 + (cp >> 10)));
    unit(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    unit(static_cast<uint16_t>(cp));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The next code point of `s` from `i`, U+FFFD for a byte that starts no valid sequence.
char32_t NextUtf8(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t cp = b & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  const char32_t least[] = {0, 0x80, 0x800, 0x10000};
  if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return 0xFFFD;
  return cp;
}

constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string Utf8ToUtf16(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {  // the common case, without the decoder
      out.push_back(static_cast<char>(b));
      out.push_back('\0');
      ++i;
      continue;
    }
    AppendUtf16(out, NextUtf8(utf8, i));
  }
  return out;
}

std::string Utf16ToUtf8(std::string_view utf16) {
  std::string out;
  out.reserve(utf16.size() / 2);
  const size_t n = utf16.size() / 2;
  auto unit = [&](size_t k) {
    return static_cast<char16_t>(static_cast<uint8_t>(utf16[2 * k]) |
                                 static_cast<uint8_t>(utf16[2 * k + 1]) << 8);
  };
  for (size_t k = 0; k < n; ++k) {
    const char16_t u = unit(k);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u >= 0xD800 && u < 0xDC00 && k + 1 < n && unit(k + 1) >= 0xDC00 &&
               unit(k + 1) < 0xE000) {
      AppendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else if (u >= 0xD800 && u < 0xE000) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

bool Utf8ToCp1252(std::string_view utf8, std::string& out) {
  out.clear();
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t cp = NextUtf8(utf8, i);
    if (cp >= 0xA0 && cp <= 0xFF) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    int found = -1;
    // Bytes the code page leaves undefined were read as their Latin-1 code points.
    if (cp >= 0x80 && cp <= 0x9F && kCp1252High[cp - 0x80] == 0)
      found = static_cast<int>(cp - 0x80);
    for (int k = 0; k < 32 && found < 0; ++k)
      if (kCp1252High[k] != 0 && kCp1252High[k] == cp) found = k;
    if (found < 0) return false;
    out.push_back(static_cast<char>(0x80 + found));
  }
  return true;
}

}  // namespace kit::ado::adtg
