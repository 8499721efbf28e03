#pragma once
// The two kinds of lot database behind LotDatabase::open.

#include <memory>
#include <string>

#include "isptool/production/lot_database.h"

namespace zyn::isp::production {

std::unique_ptr<LotDatabase> openSqlite(const std::string& file, std::string& error);
std::unique_ptr<LotDatabase> openPostgres(const std::string& url, std::string& error);

}  // namespace zyn::isp::production
