// --info: each file opened without playing, and what the player found in it.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/InfoReport.h"
#include "player/MP3Plyr.h"
#include "stream/MPStreamReader.h"

namespace tunewell {

namespace {

TStreamFacts FactsOf(TMP3Player& player) {
  TStreamFacts facts;
  facts.FileName = player.FileName();
  facts.Title = player.Title();
  facts.Artist = player.Artist();
  facts.Album = player.Album();
  facts.Year = player.Year();
  facts.Comment = player.Comment();
  facts.Genre = player.Genre();
  facts.Header = player.FirstHeader();
  facts.SampleRate = player.SampleRate();
  facts.Channels = player.OutputFormat().Channels;
  // Read by the player as it opened the stream, which may be a pipe that cannot be read again;
  // a free-format stream's bit rate is the one its frame length gives.
  facts.FreeFormat = player.FreeFormatLength() > 0;
  facts.BitrateKbps =
      facts.FreeFormat ? (player.Bitrate() + 500) / 1000 : player.FirstAudioBitrate() / 1000;
  facts.Vbr = player.VbrHeader().Kind;
  facts.EncoderDelay = player.VbrHeader().EncoderDelay;
  facts.EncoderPadding = player.VbrHeader().EncoderPadding;
  if (player.VbrHeader().Frames > 0) facts.LengthMilliseconds = player.LengthMilliseconds();
  facts.AudioStart = player.AudioStart();
  facts.AudioSize = player.AudioSize();
  facts.Tags = player.Info().FoundInfoNames();
  return facts;
}

}  // namespace

// The members routine selection gives each slot on this processor, as playback would choose.
void PrintRoutines(const TMP3Player& player) {
  DecoderSelectRoutines(SelectedCpuFlags(player.UsingCpuCapabilities()));
  std::string line = "routines:";
  for (int32_t slot = 0; slot < RoutineSlotCount; ++slot) {
    line += ' ';
    line += DecoderRoutineMember(slot);
  }
  std::puts(line.c_str());
}

int RunInfo(const std::vector<std::string>& files) {
  TMP3Player player;
  player.SetAutoPlay(false);
  bool ok = true;
  for (const std::string& file : files) {
    try {
      player.SetFileName(file);
      std::fputs(FormatInfo(FactsOf(player)).c_str(), stdout);
    } catch (const std::exception& e) {
      std::fflush(stdout);
      ReportError(file, ErrorMessage(e));
      ok = false;
    }
  }
  player.Close();
  PrintRoutines(player);
  return ok ? 0 : 1;
}

}  // namespace tunewell
