// Lint rules of the HUD page: TypeScript's recommended set and the hooks
// rules (hooks at the top level, complete effect dependencies).
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    // Browser tests drive the built page from Node; their use* helpers
    // register test hooks, not component hooks.
    files: ["tests/browser/**/*.ts"],
    rules: { "react-hooks/rules-of-hooks": "off" },
  },
);
