// The About and Support boxes.
#include "gui_test_v5.h"

namespace sorvane {

void FrontEnd::show_about() {}
void FrontEnd::show_support() {}

}  // namespace sorvane
