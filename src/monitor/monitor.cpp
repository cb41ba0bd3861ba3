#include "monitor/monitor.h"

namespace mrv {

// Placeholder until the serial monitor lands: never runs a child.
Monitor::Monitor() = default;
Monitor::~Monitor() = default;

std::optional<std::string> Monitor::start(const std::string&, const std::string&, int64_t)
{
    return std::string("시리얼을 못 열었어요: 준비 중");
}

void Monitor::stop()
{
}

std::string Monitor::read(bool)
{
    return {};
}

bool Monitor::send(const std::string&)
{
    return false;
}

bool Monitor::on() const
{
    return false;
}

std::string Monitor::port() const
{
    return {};
}

int64_t Monitor::baud() const
{
    return 9600;
}

} // namespace mrv
