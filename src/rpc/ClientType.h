#pragma once

// Release channel of the connected Discord client; Unknown also while no session is operational.
enum class ClientType : int { Stable = 0, PTB = 1, Canary = 2, Unknown = 3 };
