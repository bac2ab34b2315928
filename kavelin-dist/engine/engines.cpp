// The table of the engines: the one place that knows them all.
#include "engine/engines.h"

#include <span>

#include "engine/engine_kinds.h"

namespace kavelin_dist {

namespace {

// The engines --engine names, the first the default.
std::span<const Engine *const> engine_table() {
    static const Engine *const engines[] = {&detail::local_engine(), &detail::slurm_engine()};
    return engines;
}

}  // namespace

const Engine &default_engine() {
    return *engine_table().front();
}

const Engine *find_engine(const std::string &name) {
    for (const Engine *engine : engine_table())
        if (name == engine->name()) return engine;
    return nullptr;
}

std::string engine_names() {
    const std::span<const Engine *const> engines = engine_table();
    std::string names;
    for (size_t k = 0; k < engines.size(); ++k)
        names += std::string(k == 0                    ? ""
                             : k + 1 == engines.size() ? " or "
                                                       : ", ") +
                 engines[k]->name();
    return names;
}

void end_earlier_tasks(const std::string &work) {
    for (const Engine *engine : engine_table()) engine->end_earlier_tasks(work);
}

RunStatus sbatch_words(const std::string &text, std::vector<std::string> &words) {
    RunStatus checked = split_sbatch_args(text, words);
    if (!checked.failed()) checked = check_sbatch_args(words);
    if (checked.failed()) return RunStatus::failure("\n%s\n", checked.message().c_str());
    return {};
}

}  // namespace kavelin_dist
