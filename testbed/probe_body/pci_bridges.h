// The report's PCI-to-PCI bridges, read from configuration space.
#pragma once

void report_pci_bridges();
