// Model window scenarios of the end-to-end driver.
#include "tests/e2e/e2e_support.h"

namespace e2e {

void addModelScenarios(std::vector<Scenario>&) {}

}  // namespace e2e
