// ByteCursor is header-only; this unit keeps it compiled under the library's warning set.
#include "exif_core/cursor.hpp"
