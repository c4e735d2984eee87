"""Parts of the simulated hub."""
