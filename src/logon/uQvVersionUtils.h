// Version texts made comparable: each group of a version is written with exactly three
// characters ("5.2.1.140" is "005.002.001.140"), so normalised versions order as plain texts
// while no group has more than three digits.
#pragma once

#include <string>

namespace qv {

// How many groups a normalised version has: one to four; tdCentenaTercerGrupo is not accepted.
enum TQvVersionDeep { tdUnidad, tdDecena, tdCentena, tdUnidadTercerGrupo, tdCentenaTercerGrupo };

class TQvVersionFormat {
 public:
  TQvVersionFormat() = delete;
  // Level + 1 groups of three characters; a version with fewer groups repeats its last one.
  // Raises Exception for tdCentenaTercerGrupo.
  static std::string FormatVersion(const std::string& Version, TQvVersionDeep Level);
};

class TQvVersionUtils {
 public:
  TQvVersionUtils() = delete;
  // The level of a group count from 1 to 4; raises Exception for any other count.
  static TQvVersionDeep NtoDeep(int Count);
  static std::string NormalizeVersion(const std::string& Version, int Groups);
};

// The major, minor, release and build numbers of the file's version resource in decimal, joined
// by "."; empty without a version resource; "File not found" when the file does not exist.
std::string GetFileVersionText(const std::string& FileName);

}  // namespace qv
