/*
 * Builds the --info text: each fact becomes a "key: value" line, tag values are made readable on
 * one line, header codes are turned into names, and encoder delay, padding and length appear only
 * when known. FormatName and ModeName index small name tables with the header's two-bit codes.
 */
#include "cli/InfoReport.h"

namespace tunewell {

namespace {

// Tag text on one line, readable: Shift-JIS decoded, line breaks and other controls as spaces.
std::string OneLine(const std::string& tagText) {
  // Only bytes below 0x20 and DEL are replaced, so multi-byte UTF-8 characters from DisplayText
  // pass through unchanged.
  std::string text = DisplayText(tagText);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

std::string Line(const char* key, const std::string& value) {
  // An empty value gives "key:" with no trailing space.
  return value.empty() ? std::string(key) + ":\n" : std::string(key) + ": " + value + "\n";
}

const char* VbrName(TVbrHeaderKind kind) {
  switch (kind) {
    case TVbrHeaderKind::Xing:
      return "Xing";
    case TVbrHeaderKind::Vbri:
      return "VBRI";
    case TVbrHeaderKind::Info:
      return "Info";
    case TVbrHeaderKind::None:
      break;
  }
  return "none";
}

// Seconds with three decimals.
std::string FormatSeconds(int64_t milliseconds) {
  // Adding 1000 pads the remainder to three digits: 1234567 ms gives "1567", cut to "567", so
  // "1234.567"; 5 ms gives "0.005".
  const std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
  return std::to_string(milliseconds / 1000) + "." + fraction;
}

}  // namespace

std::string FormatName(const TMPEGHeader& header) {
  // Layer code 1 is Layer III and 3 is Layer I; the mask keeps any code inside the four names.
  static constexpr const char* layers[] = {"reserved", "III", "II", "I"};
  // Version id 1 is MPEG-1; any other id is MPEG-2.5 when SyncKind is 2, otherwise MPEG-2.
  const char* version = header.VersionId == 1  ? "MPEG-1"
                        : header.SyncKind == 2 ? "MPEG-2.5"
                                               : "MPEG-2";
  return std::string(version) + " Layer " + layers[header.LayerCode & 3];
}

std::string ModeName(int32_t mode) {
  static constexpr const char* names[] = {"stereo", "joint stereo", "dual channel",
                                          "single channel"};
  return names[mode & 3];
}

std::string FormatInfo(const TStreamFacts& facts) {
  std::string text = Line("file", facts.FileName);
  text += Line("title", OneLine(facts.Title));
  text += Line("artist", OneLine(facts.Artist));
  text += Line("album", OneLine(facts.Album));
  text += Line("year", OneLine(facts.Year));
  text += Line("comment", OneLine(facts.Comment));
  text += Line("genre", OneLine(facts.Genre));
  text += Line("format", FormatName(facts.Header));
  text += Line("sample_rate", std::to_string(facts.SampleRate));
  text += Line("channels", std::to_string(facts.Channels));
  text += Line("mode", ModeName(facts.Header.Mode));
  text += Line("bitrate",
               std::to_string(facts.BitrateKbps) + (facts.FreeFormat ? " (free format)" : ""));
  text += Line("vbr", VbrName(facts.Vbr));
  // Delay and padding come from the same LAME tag, so the delay alone decides whether both lines
  // are printed.
  if (facts.EncoderDelay >= 0) {
    text += Line("encoder_delay", std::to_string(facts.EncoderDelay));
    text += Line("encoder_padding", std::to_string(facts.EncoderPadding));
  }
  if (facts.LengthMilliseconds >= 0) {
    text += Line("length", FormatSeconds(facts.LengthMilliseconds));
  }
  text += Line("audio_start", std::to_string(facts.AudioStart));
  text += Line("audio_size", std::to_string(facts.AudioSize));
  text += Line("tags", facts.Tags);
  // The empty line after the report separates one file from the next when several are listed.
  return text + "\n";
}

}  // namespace tunewell
