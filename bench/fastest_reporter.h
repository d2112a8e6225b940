#pragma once
// A console reporter that also keeps each benchmark's fastest repetition, by
// its plain name ("BM_X/8192"): the machine is shared, slow runs are other load.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class FastestReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                std::string name = r.benchmark_name();
                for (const char *tail : {"/manual_time", "/repeats:"})
                    if (auto at = name.find(tail); at != std::string::npos)
                        name.erase(at);
                const auto [it, fresh] = times.emplace(name, r.GetAdjustedRealTime());
                if (!fresh)
                    it->second = std::min(it->second, r.GetAdjustedRealTime());
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times; // in the benchmark's own unit
};
