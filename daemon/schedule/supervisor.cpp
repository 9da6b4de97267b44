#include "daemon/schedule/supervisor.h"

#include <algorithm>

#include "daemon/log/log.h"

namespace glanth {
namespace {

constexpr Logger kLog("glanth_daemon::supervisor");

// What the configuration asks of the check loops, apart from the faster runs after a failure.
double configured_cost_per_second(const Config& config) {
  double cost = 0;
  for (const ServiceConfig& service : config.services) {
    cost += static_cast<double>(service.backends.size()) *
            loop_cost_per_second(service.checker, service.settings);
  }
  return cost;
}

}  // namespace

void CheckSupervisor::reconcile_checks(std::shared_ptr<const Config> config) {
  loops_.start_for(configured_cost_per_second(*config));
  Services services;
  ServicesChanged message{.site = config->site};
  for (const ServiceConfig& service : config->services) {
    const auto place = services.emplace_hint(services.end(), service.name, carry_over(service));
    message.plans.push_back(plan_of(place->second));
  }
  // The tasks that were not carried over stop here.
  services_ = std::move(services);
  config_ = std::move(config);
  if (peer_link_) peer_link_->quorum.set_services(config_->services);

  // The writer drops the results of a generation that it has not been told of.
  writer_.send(std::move(message));
  for (auto& [name, service] : services_) apply(service);
}

// Takes from the running service of that name what can go on, and gives the other backends a new generation.
CheckSupervisor::SupervisedService CheckSupervisor::carry_over(const ServiceConfig& config) {
  SupervisedService service{.config = &config};
  const auto running = services_.find(config.name);
  if (running != services_.end() && !check_definitions_differ(*running->second.config, config)) {
    service.checked = running->second.checked;
    for (const BackendConfig& backend : config.backends) {
      service.backends.insert(running->second.backends.extract(backend.socket_addr));
    }
  }
  for (const BackendConfig& backend : config.backends) {
    const auto [place, is_new] = service.backends.try_emplace(backend.socket_addr);
    if (is_new) place->second.generation = ++last_generation_;
  }
  return service;
}

ServicePlan CheckSupervisor::plan_of(const SupervisedService& service) {
  const ServiceConfig& config = *service.config;
  ServicePlan plan{.name = config.name,
                   .backends = config.backends,
                   .dns_ttl = config.dns_ttl,
                   .slow_start_ms = to_millis(config.settings.slow_start),
                   .on_all_down = config.settings.on_all_down,
                   .balance = config.settings.balance};
  for (const BackendConfig& backend : config.backends) {
    plan.generations.push_back(service.backends.at(backend.socket_addr).generation);
  }
  return plan;
}

// Hands new settings to the tasks that go on, and starts the missing ones.
void CheckSupervisor::apply(SupervisedService& service) {
  const ServiceConfig& config = *service.config;
  if (!service.checked || service.checked->settings != config.settings) {
    // A checker that is in use stays, for the sake of the connections that it keeps.
    const SharedChecker checker = service.checked ? service.checked->checker : config.checker;
    service.checked = std::make_shared<CheckedService>(config.name, checker, config.settings);
    for (auto& [target, backend] : service.backends) {
      if (backend.task) backend.task->update(service.checked);
    }
  }
  for (const BackendConfig& backend : config.backends) {
    if (!service.backends.at(backend.socket_addr).task) start_task(service, backend);
  }
}

// Tasks seldom end, so the backends are first looked at in the order that needs no search.
void CheckSupervisor::restart_ended_tasks(Instant now) {
  const auto has_ended = [](const auto& entry) { return entry.second.task->has_ended(); };
  for (auto& [name, service] : services_) {
    if (std::ranges::none_of(service.backends, has_ended)) continue;
    for (const BackendConfig& backend : service.config->backends) {
      if (service.backends.at(backend.socket_addr).task->has_ended()) restart_task(service, backend, now);
    }
  }
}

void CheckSupervisor::restart_task(SupervisedService& service, const BackendConfig& backend, Instant now) {
  SupervisedBackend& supervised = service.backends.at(backend.socket_addr);
  const std::optional<Restart> restart = supervised.restarts.try_restart(now);
  if (!restart) return;
  kLog.error(
      "check task of backend {} of {} stopped; starting it again from unknown (restart {}; the next one no "
      "sooner than {}s after this)",
      backend.addr, service.config->name, restart->number, restart->pause.count());
  const uint64_t ended_generation = std::exchange(supervised.generation, ++last_generation_);
  writer_.send(CheckTaskRestarted{ended_generation, supervised.generation});
  start_task(service, backend);
}

void CheckSupervisor::start_task(SupervisedService& service, const BackendConfig& backend) {
  SupervisedBackend& supervised = service.backends.at(backend.socket_addr);
  CheckAssignment assignment{.service = service.checked,
                             .backend = backend.addr,
                             .target = backend.socket_addr,
                             .generation = supervised.generation};
  if (peer_link_)
    assignment.voter = std::make_unique<BackendVoter>(peer_link_, service.config->name, backend.addr);
  supervised.task.emplace(loops_, std::move(assignment));
}

}  // namespace glanth
