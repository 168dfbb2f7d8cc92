// The host JSON library.
