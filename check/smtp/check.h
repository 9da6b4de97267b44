// The `smtp` check: the greeting and EHLO, and EHLO again after STARTTLS. It sends no mail.
#pragma once

#include "check/smtp/options.h"
#include "plugin/plugin.h"

namespace glanth {

Task<CheckResult<>> smtp_check(const Probe& probe, const SmtpOptions& options);

}  // namespace glanth
