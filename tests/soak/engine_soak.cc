// A long run of one process with two engines, as a game session would drive
// them, alternating between them request by request: an English engine whose
// system prompt leaves room for a short question after the last exchange but
// not for a long question (complete answers, and "Question is too long."
// failures followed by a reset, as the request loop does), and a cycling
// engine whose every answer stops at the token limit. Every answer is checked;
// every prompt decode must be what prefix reuse promises (the tokens after
// the longest prefix shared with the memory, and the whole previous prompt
// reused by a follow-up); and the process's resident memory may grow by less
// than 1 MiB after the warm-up.
//
//   engine_soak [gtest flags]     ORACLE_SOAK_REQUESTS=N to change from 1000

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "oracle/tarot_oracle.h"
#include "tests/fixtures/fixture_scripts.h"
#include "tests/oracle/engine_fixtures.h"
#include "tests/oracle/library_probe.h"

namespace oracle {
namespace {

constexpr int kMaxPromptTokens = 3584;
constexpr int kWarmUpRequests = 100;
constexpr long kMaxGrowthKib = 1024;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  throw std::runtime_error("no VmRSS in /proc/self/status");
}

int requests_to_run() {
  const char* value = std::getenv("ORACLE_SOAK_REQUESTS");
  return value != nullptr && *value != '\0' ? std::atoi(value) : 1000;
}

std::string words(int count) {
  std::string text = "hello";
  for (int i = 0; i < count; ++i) {
    text += " hello";
  }
  return text;
}

std::string cycle_answer() {
  std::string text;
  for (int i = 0; i < 512 / fixture::kCyclePeriodTokens; ++i) {
    text += fixture::kCyclePeriod;
  }
  return text;
}

// A question of 768 bytes (the longest that a request carries) that makes
// many tokens.
std::string long_question() {
  std::string question;
  while (question.size() + 4 <= 768) {
    question += "Ж?!";
  }
  return question;
}

std::array<CardDraw, 3> cards_for(int request) {
  const auto first = static_cast<CardDraw>(request % 44);
  return {first, (first + 1) % 44, (first + 2) % 44};
}

// One engine and what the soak checks of it.
class SoakedEngine {
 public:
  SoakedEngine(const char* fixture, std::string system_prompt)
      : folder_(make_data_folder(fixture, system_prompt)),
        system_prompt_(std::move(system_prompt)),
        engine_(std::make_unique<TarotOracle>(folder_->path())),
        view_(*engine_) {
    // What every prompt of this engine begins with: the system turn.
    const std::vector<llama_token> one = tokens_of({{"system", system_prompt_}, {"user", "A"}});
    const std::vector<llama_token> other = tokens_of({{"system", system_prompt_}, {"user", "B"}});
    system_prefix_ = static_cast<int>(
        std::mismatch(one.begin(), one.end(), other.begin(), other.end()).first - one.begin());
  }

  // Asks `question`; checks the decodes of the prompt against what prefix
  // reuse promises and returns the answer. A failure resets the engine, as
  // the request loop does, and gives its message with complete unset.
  OracleAnswer ask(const std::string& question, const std::array<CardDraw, 3>& cards) {
    const std::vector<llama_token> cached_before = view_.cached_tokens();
    const std::vector<ChatTurn> history_before = view_.history();
    probe() = {};
    OracleAnswer answer;
    try {
      answer = engine_->answer(question, cards);
    } catch (const std::runtime_error& failure) {
      EXPECT_TRUE(probe().decodes.empty()) << "a prompt that cannot be served decodes nothing";
      engine_->reset();
      return {failure.what(), false};
    }

    std::vector<ChatTurn> turns = {{"system", system_prompt_}};
    turns.insert(turns.end(), history_before.begin(), history_before.end());
    turns.push_back(view_.history().at(0));
    const std::vector<llama_token> prompt = tokens_of(turns);
    const auto length = static_cast<int>(prompt.size());
    const int shared =
        std::min(static_cast<int>(std::mismatch(prompt.begin(), prompt.end(), cached_before.begin(),
                                                cached_before.end())
                                      .first -
                                  prompt.begin()),
                 length - 1);
    if (!history_before.empty()) {
      EXPECT_GE(shared, system_prefix_) << "a follow-up reuses at least the system prompt";
      if (previous_was_fresh_) {
        turns.resize(turns.size() - 2);  // system and the previous question
        EXPECT_GE(shared, prompt_length(turns))
            << "the first follow-up reuses the whole first prompt";
      }
    }
    previous_was_fresh_ = history_before.empty();
    int decoded_prompt = 0;
    llama_pos first = -1;
    for (const DecodeCall& call : probe().decodes) {
      if (call.positions.front() < length) {
        decoded_prompt += static_cast<int>(call.tokens.size());
        first = first < 0 ? call.positions.front() : first;
      }
    }
    EXPECT_EQ(first, shared);
    EXPECT_EQ(decoded_prompt, length - shared);
    const std::vector<llama_token>& cached = view_.cached_tokens();
    EXPECT_TRUE(cached.size() > prompt.size() &&
                std::equal(prompt.begin(), prompt.end(), cached.begin()));
    EXPECT_EQ(view_.memory_last(), static_cast<llama_pos>(cached.size()) - 1);
    prompt_tokens_ += length;
    decoded_tokens_ += length - shared;
    return answer;
  }

  std::vector<llama_token> tokens_of(const std::vector<ChatTurn>& turns) const {
    return unlimited_prompt_tokens(view_.model(), turns);
  }
  int prompt_length(const std::vector<ChatTurn>& turns) const {
    return static_cast<int>(tokens_of(turns).size());
  }

  const TarotOracleInspector& view() const { return view_; }
  long prompt_tokens() const { return prompt_tokens_; }
  long decoded_tokens() const { return decoded_tokens_; }

 private:
  std::unique_ptr<TempFolder> folder_;
  std::string system_prompt_;
  std::unique_ptr<TarotOracle> engine_;
  TarotOracleInspector view_;
  int system_prefix_ = 0;
  bool previous_was_fresh_ = false;
  long prompt_tokens_ = 0;
  long decoded_tokens_ = 0;
};

// A system prompt of words after which a short question still fits beside the
// last exchange, whatever its cards, checked to leave no room for the long
// question.
std::string tight_system_prompt(const std::string& short_question,
                                const std::string& long_question) {
  SoakedEngine probe_engine("english.gguf", words(0));
  const auto prompt_length = [&](const std::vector<ChatTurn>& turns) {
    return probe_engine.prompt_length(turns);
  };
  probe_engine.ask(long_question, cards_for(0));
  const ChatTurn long_turn = probe_engine.view().history().at(0);
  probe_engine.ask(short_question, cards_for(0));
  const std::vector<ChatTurn> exchange = probe_engine.view().history();
  // Each word adds one token.
  const int follow_up =
      prompt_length({{"system", words(0)}, exchange[0], exchange[1], exchange[0]});
  const int alone = prompt_length({{"system", words(0)}, long_turn});
  // Card names differ by a few tokens; six of them change between requests.
  constexpr int kCardNameMargin = 48;
  const int extra_words = kMaxPromptTokens - follow_up - kCardNameMargin;
  EXPECT_GT(alone + extra_words, kMaxPromptTokens) << "the long question must not fit";
  return words(extra_words);
}

TEST(EngineSoak, ManyRequestsKeepAnswersDecodesAndMemory) {
  quiet_library_log();
  const int requests = requests_to_run();
  const std::string short_question = "Will the harvest be good?";
  const std::string long_one = long_question();
  SoakedEngine english("english.gguf", tight_system_prompt(short_question, long_one));
  SoakedEngine cycle("cycle.gguf", std::string(kStandardSystemPrompt));
  const std::string truncated_text = cycle_answer();

  int complete = 0;
  int truncated = 0;
  int failed = 0;
  long warm_kib = 0;
  long peak_kib = 0;
  for (int i = 0; i < requests && !HasFailure(); ++i) {
    if (i == kWarmUpRequests) {
      warm_kib = resident_kib();
    }
    const std::array<CardDraw, 3> cards = cards_for(i);
    if (i % 10 == 9) {
      const OracleAnswer answer = cycle.ask(short_question, cards);
      EXPECT_EQ(answer.text, truncated_text) << "request " << i;
      EXPECT_FALSE(answer.complete);
      ++truncated;
    } else if (i % 10 == 4) {
      const OracleAnswer answer = english.ask(long_one, cards);
      EXPECT_EQ(answer.text, "Question is too long.") << "request " << i;
      EXPECT_TRUE(english.view().history().empty() && english.view().cached_tokens().empty());
      ++failed;
    } else {
      const OracleAnswer answer = english.ask(short_question, cards);
      EXPECT_EQ(answer.text, fixture::kEnglishAnswer) << "request " << i;
      EXPECT_TRUE(answer.complete);
      ++complete;
    }
    if (i >= kWarmUpRequests) {
      peak_kib = std::max(peak_kib, resident_kib());
    }
  }
  const long end_kib = resident_kib();
  std::printf(
      "[ soak ] %d requests: %d complete, %d truncated, %d failed\n"
      "[ soak ] prompt tokens %ld, decoded %ld (english), %ld / %ld (cycle)\n"
      "[ soak ] VmRSS after %d requests %ld KiB, peak after %ld KiB, at the end %ld KiB: "
      "growth %ld KiB\n",
      complete + truncated + failed, complete, truncated, failed, english.prompt_tokens(),
      english.decoded_tokens(), cycle.decoded_tokens(), cycle.prompt_tokens(), kWarmUpRequests,
      warm_kib, peak_kib, end_kib, peak_kib - warm_kib);
  if (requests > kWarmUpRequests) {
    EXPECT_LT(peak_kib - warm_kib, kMaxGrowthKib);
  }
}

}  // namespace
}  // namespace oracle
