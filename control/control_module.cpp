// Placeholder until the control object lands.
