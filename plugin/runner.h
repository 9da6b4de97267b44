// Turns whatever happens to one check into exactly one answer.
#pragma once

#include "plugin/messages.h"
#include "plugin/plugin.h"

namespace glanth {

Task<Response::Check> run_check_task(const Plugin& plugin, Request::Check request, IpAddress ip);

}  // namespace glanth
