// The branch directory's records are the database's own.
#pragma once

#include "db/records.h"

namespace branches {

using db::Branch;
using db::BranchView;
using db::Province;

}  // namespace branches
