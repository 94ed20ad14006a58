// The speech program that `make deps` builds from the pinned whisper.cpp sources: found where
// the program looks for it, and taking every argument a transcription passes.
#include <gtest/gtest.h>

#include "base/utf8_lossy.h"
#include "platform/process.h"
#include "runtime/companions.h"

namespace kv::runtime {
namespace {

TEST(WhisperCli, TheBuiltProgramIsFoundAndTakesTheArgumentsOfATranscription) {
    auto program = whisper_path(std::nullopt);
    ASSERT_TRUE(program)
        << "no whisper-cli (`make deps` builds it into the data folder's whisper/)";
    auto help = platform::run_captured({program->string(), "--help"}, std::chrono::seconds(30));
    ASSERT_TRUE(help) << help.error();
    ASSERT_FALSE(help->timed_out);
    const std::string text = base::utf8_lossy(help->out) + base::utf8_lossy(help->err);
    // The model, the input, JSON output and its file base, the language, no progress
    // printing, the threads, the beam size and best-of.
    for (const char* option : {"-m FNAME,", "-f FNAME,", "-oj,", "-of FNAME,", "-l LANG,", "-np,",
                               "-t N,", "-bs N,", "-bo N,"})
        EXPECT_NE(text.find(option), std::string::npos) << option << "\n" << text;
}

}  // namespace
}  // namespace kv::runtime
