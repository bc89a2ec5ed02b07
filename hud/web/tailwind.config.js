/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  theme: {
    extend: {
      colors: {
        primary: "var(--tirn-primary)",
        accent: "var(--tirn-accent)",
        danger: "var(--tirn-danger)",
        success: "var(--tirn-success)",
        warning: "var(--tirn-warning)",
        outline: "var(--tirn-outline)",
        muted: "var(--tirn-muted)",
        foreground: "var(--tirn-foreground)",
      },
    },
  },
  plugins: [],
};
