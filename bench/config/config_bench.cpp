// The configuration store and reader against a plain standard-library equivalent, the two run
// in turn: reading configurations of 1,000 to 100,000 lines, and lookups in stores of 10 to
// 100,000 settings; and lookups by name alone. Each runs at several sizes, so that a cost which
// grows with the store shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "paired.h"

namespace {

// A configuration and how many settings each side should keep of it.
struct Configuration {
    std::string text;
    size_t groups;
    // Of each group, the reader keeps the numbers, quoted values and plain texts, all of them
    // under a condition this device meets, and every expression but the first, whose setting
    // comes after it; the standard-library equivalent keeps every "key = value" line. The reader
    // also sets the four screen-size settings.
    size_t configSettings() const { return groups * 69 + 4; }
    size_t stdMapSettings() const { return groups * 70; }
};

// Groups of 100 lines: settings with numbers, texts that repeat and texts that don't,
// comments, quoted values, expressions and condition lines.
Configuration makeConfiguration(int64_t lines) {
    std::string text;
    for (int group = 0; group < lines / 100; ++group) {
        text += "[Group" + std::to_string(group) + "]\n";
        for (int line = 1; line < 100; ++line) {
            std::string key = "Key" + std::to_string(line);
            switch (line % 10) {
            case 0:
                text += "# a comment line about " + key + "\n";
                break;
            case 1:
                text += "{OS=IPHONE >= 7.0}\n";
                break;
            case 2:
                text += key + " = [Group" + std::to_string(group) + "] Key3 * 2 + 1\n";
                break;
            case 3:
                text += key + " = " + std::to_string(group * 1000 + line) + "\n";
                break;
            case 4:
                text += key + " = \"quoted value " + std::to_string(line) + "\"\n";
                break;
            case 5:
                text += "{}\n";
                break;
            default:
                text += key + " = value" + std::to_string(group * 100 + line) + " // unique text\n";
                break;
            }
        }
    }
    return {text, static_cast<size_t>(lines / 100)};
}

// What is wrong with a count of settings, empty when it is the one expected.
std::string countCheck(size_t got, size_t expected) {
    if (got == expected)
        return {};
    return std::to_string(got) + " settings kept, " + std::to_string(expected) + " expected";
}

// The configuration reader and the standard-library equivalent in turn (bench/paired): lines
// split with getline, "key = value" pairs kept in an unordered map by group and key, comments
// cut; no conditions or expressions. Reported: nanoseconds per line (config_ns, std_map_ns) and
// the reader's time over the equivalent's (config_over_std_map).
void BM_ReadPairedConfigVsStdMap(benchmark::State &state) {
    const Configuration configuration = makeConfiguration(state.range(0));
    const std::string &text = configuration.text;
    tovResult read = TOV_RESULT_ERROR;
    size_t configCount = 0, stdMapCount = 0;
    tov::bench::compareInTurn(
        state, static_cast<double>(state.range(0)),
        {{.name = "config",
          .work =
              [&] {
                  tovConfigInit();
                  tov::config::MemorySource source(text.data(), text.size());
                  read = tovConfigReadFile(&source, "IPHONE", "iPhone", 1, "bench");
                  configCount = g_tovConfigGlobals.store->settings.count;
                  tovConfigTerminate();
              },
          .check =
              [&] {
                  return read != TOV_RESULT_SUCCESS
                             ? std::string("the read failed")
                             : countCheck(configCount, configuration.configSettings());
              }},
         {.name = "std_map",
          .work =
              [&] {
                  std::unordered_map<std::string, std::string> settings;
                  std::istringstream in(text);
                  std::string line, group;
                  while (std::getline(in, line)) {
                      size_t start = line.find_first_not_of(" \t");
                      if (start == std::string::npos || line[start] == '#' || line[start] == '{')
                          continue;
                      if (line[start] == '[') {
                          group = line.substr(start + 1, line.find(']') - start - 1);
                          continue;
                      }
                      size_t equals = line.find('=');
                      if (equals == std::string::npos)
                          continue;
                      std::string value = line.substr(equals + 1);
                      value = value.substr(0, value.find("//"));
                      settings[group + "/" + line.substr(start, equals - start)] = value;
                  }
                  stdMapCount = settings.size();
              },
          .check = [&] { return countCheck(stdMapCount, configuration.stdMapSettings()); }}});
}
BENCHMARK(BM_ReadPairedConfigVsStdMap)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

constexpr int kLookups = 1000000;

// A store of group Bench with settings Setting0, Setting1 ... holding integers, and the order in
// which the lookups visit them: every setting, shuffled, again and again.
struct Store {
    std::vector<uint32_t> hashes;
    std::vector<std::string> keys;
    std::vector<uint32_t> visits;
    // What the lookups of one turn add up to: the settings' values, and their first characters.
    int64_t valueSum = 0;
    int64_t firstCharacterSum = 0;
    explicit Store(int64_t settings) {
        tovConfigInit();
        for (int64_t i = 0; i < settings; ++i) {
            keys.push_back("Setting" + std::to_string(i));
            tovConfigSetString("Bench", keys.back().c_str(), std::to_string(i * 7).c_str(), 1);
            hashes.push_back(tov::config::settingHash("Bench", keys.back().c_str()));
        }
        std::mt19937 random(1);
        while (visits.size() < kLookups) {
            std::vector<uint32_t> round(static_cast<size_t>(settings));
            std::iota(round.begin(), round.end(), 0u);
            std::shuffle(round.begin(), round.end(), random);
            visits.insert(visits.end(), round.begin(), round.end());
        }
        visits.resize(kLookups);
        for (uint32_t visit : visits) {
            valueSum += int64_t{visit} * 7;
            firstCharacterSum += std::to_string(int64_t{visit} * 7)[0];
        }
    }
    ~Store() { tovConfigTerminate(); }
};

// What a turn of lookups gave: whether every one found its setting, and the sum of what they
// found.
struct Lookups {
    bool found = false;
    int64_t sum = 0;
};

// A side that looks up every visit in turn: lookup(visit, sum) adds what it finds to sum and
// answers whether it found anything. Checked: every lookup found its setting, and they add up to
// expected.
template <typename Lookup>
tov::bench::Side lookupSide(const char *name, const Store &store, int64_t expected,
                            Lookups &lookups, Lookup lookup) {
    return {.name = name,
            .work =
                [&store, &lookups, lookup] {
                    bool all = true;
                    int64_t sum = 0;
                    for (uint32_t visit : store.visits)
                        all &= lookup(visit, sum);
                    lookups = {all, sum};
                },
            .check = [&lookups, expected]() -> std::string {
                if (!lookups.found)
                    return "a lookup failed";
                if (lookups.sum != expected)
                    return "the lookups add up to " + std::to_string(lookups.sum) + ", not " +
                           std::to_string(expected);
                return {};
            }};
}

// Lookups by name, of the store alone (bench/paired, one side). Reported: nanoseconds per lookup
// (config_ns).
void BM_LookupByName(benchmark::State &state) {
    Store store(state.range(0));
    char text[TOV_CONFIG_STRING_SIZE];
    Lookups lookups;
    tov::bench::compareInTurn(
        state, kLookups,
        {lookupSide("config", store, store.firstCharacterSum, lookups,
                    [&](uint32_t visit, int64_t &sum) {
                        const bool found = tovConfigGetString("Bench", store.keys[visit].c_str(),
                                                              text) == TOV_RESULT_SUCCESS;
                        sum += text[0];
                        return found;
                    })});
}
BENCHMARK(BM_LookupByName)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Lookups by hash in the store and, in turn with them (bench/paired), in the standard-library
// equivalent: an unordered map from the same hash to the text, read as an integer. Reported:
// nanoseconds per lookup (config_ns, std_map_ns) and the store's time over the map's
// (config_over_std_map).
void BM_LookupByHashPairedConfigVsStdMap(benchmark::State &state) {
    Store store(state.range(0));
    std::unordered_map<uint32_t, std::string> map;
    for (int64_t i = 0; i < state.range(0); ++i)
        map[store.hashes[static_cast<size_t>(i)]] = std::to_string(i * 7);
    Lookups inStore, inMap;
    tov::bench::compareInTurn(
        state, kLookups,
        {lookupSide("config", store, store.valueSum, inStore,
                    [&](uint32_t visit, int64_t &sum) {
                        int32_t value = 0;
                        const bool found =
                            tovConfigGetIntHash(store.hashes[visit], &value) == TOV_RESULT_SUCCESS;
                        sum += value;
                        return found;
                    }),
         lookupSide("std_map", store, store.valueSum, inMap, [&](uint32_t visit, int64_t &sum) {
             auto found = map.find(store.hashes[visit]);
             if (found == map.end())
                 return false;
             sum += std::strtol(found->second.c_str(), nullptr, 0);
             return true;
         })});
}
BENCHMARK(BM_LookupByHashPairedConfigVsStdMap)
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Unit(benchmark::kMillisecond);

} // namespace
