// Keeps the core library buildable before its first source lands.
