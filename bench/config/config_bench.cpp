// The configuration store and reader against a plain standard-library equivalent: reading a
// 10,000-line configuration, and 1,000,000 lookups in a store of 1,000 settings.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.h"

namespace {

// 100 groups of 100 lines: settings with numbers, texts that repeat and texts that don't,
// comments, quoted values, expressions and condition lines.
std::string makeConfiguration() {
    std::string text;
    for (int group = 0; group < 100; ++group) {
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
    return text;
}

void readConfiguration(benchmark::State &state) {
    const std::string text = makeConfiguration();
    for (auto _ : state) {
        tovConfigInit();
        tov::config::MemorySource source(text.data(), text.size());
        tovConfigReadFile(&source, "IPHONE", "iPhone", 1, "bench");
        benchmark::DoNotOptimize(g_tovConfigGlobals.store->settings.count);
        tovConfigTerminate();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(readConfiguration)->Unit(benchmark::kMillisecond);

// The standard-library equivalent: lines split with getline, "key = value" pairs kept in an
// unordered map by group and key, comments cut; no conditions or expressions.
void readConfigurationStd(benchmark::State &state) {
    const std::string text = makeConfiguration();
    for (auto _ : state) {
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
        benchmark::DoNotOptimize(settings.size());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(readConfigurationStd)->Unit(benchmark::kMillisecond);

constexpr int kSettings = 1000;
constexpr int kLookups = 1000000;

struct Store {
    std::vector<uint32_t> hashes;
    std::vector<std::string> keys;
    Store() {
        tovConfigInit();
        for (int i = 0; i < kSettings; ++i) {
            keys.push_back("Setting" + std::to_string(i));
            tovConfigSetString("Bench", keys.back().c_str(), std::to_string(i * 7).c_str(), 1);
            hashes.push_back(tov::config::settingHash("Bench", keys.back().c_str()));
        }
    }
    ~Store() { tovConfigTerminate(); }
};

void lookupByHash(benchmark::State &state) {
    Store store;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < kLookups; ++i) {
            int32_t value = 0;
            tovConfigGetIntHash(store.hashes[static_cast<size_t>(i % kSettings)], &value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(lookupByHash)->Unit(benchmark::kMillisecond);

void lookupByName(benchmark::State &state) {
    Store store;
    char text[TOV_CONFIG_STRING_SIZE];
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < kLookups; ++i) {
            tovConfigGetString("Bench", store.keys[static_cast<size_t>(i % kSettings)].c_str(),
                               text);
            sum += text[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(lookupByName)->Unit(benchmark::kMillisecond);

// The standard-library equivalent: an unordered map from the same hash to the text, read as
// an integer.
void lookupByHashStd(benchmark::State &state) {
    Store store;
    std::unordered_map<uint32_t, std::string> map;
    for (int i = 0; i < kSettings; ++i)
        map[store.hashes[static_cast<size_t>(i)]] = std::to_string(i * 7);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int i = 0; i < kLookups; ++i) {
            auto found = map.find(store.hashes[static_cast<size_t>(i % kSettings)]);
            sum += std::strtol(found->second.c_str(), nullptr, 0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(lookupByHashStd)->Unit(benchmark::kMillisecond);

} // namespace
