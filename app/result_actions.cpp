// The four result actions: Move Duplicates, Move Review, Move All, Secure Delete.
#include "gui_test_v5.h"

namespace sorvane {

void FrontEnd::move_duplicates() {}
void FrontEnd::move_review() {}
void FrontEnd::move_all() {}
void FrontEnd::secure_delete_logic() {}

}  // namespace sorvane
